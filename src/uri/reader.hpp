#pragma once
// The one reader of URLs: the command line's, every Location, and the proxy
// settings all go through it, so a host, a port and user information read
// the same wherever they come from.

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "uri/destination.hpp"
#include "uri/reference.hpp"
#include "uri/split.hpp"

namespace tiwo::uri {

// Reads a URL or a relative reference as real peers write them: spaces, raw
// UTF-8 and other characters that never stand raw in a URL are escaped
// first; then it is split into its components as RFC 3986 splits it (the
// scheme in lower case), and its authority must read the same to every
// reader (see authority_is_clean), so that credentials go to the host a
// standard reader sees. Fails with a reason text (no prefix, never quoting
// what may be a password) when the text still does not read as a reference.
result<reference> read_reference(std::string_view text);

// text with its escapes decoded; a "%" that starts no escape stays as it is.
std::string decoded(std::string_view text);

// Where an authority points for a scheme: the host by the grammar of RFC
// 3986 (an address only when all of it is one, an IP literal only when it
// holds an IPv6 address, a name otherwise, decoded, in its IDNA ASCII form
// and made of letters, digits, "-", "." and "_" only), the port as written
// or the scheme's default. The error is the reason alone.
result<destination> destination_of(uri::scheme s, const authority_parts& authority);

}  // namespace tiwo::uri
