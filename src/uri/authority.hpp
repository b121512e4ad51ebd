#pragma once
// What an authority that reads names: where requests go (its host read into
// a destination) and who we say we are (its user information, decoded).

#include <optional>
#include <string_view>

#include "error.hpp"
#include "uri/destination.hpp"
#include "uri/syntax.hpp"

namespace tiwo::uri {

// The host of an authority that reads, as written (its escapes decoded, an
// IP literal in its brackets), and what follows it (nothing, or ":" and the
// port): an IP literal only when it holds an IPv6 address; else the name in
// its IDNA ASCII form, an IPv4 address when all of it is a dotted-decimal
// quad, and a name of letters, digits, "-", "." and "_" otherwise.
result<destination> destination_of(scheme s, std::string_view host_as_written, std::string_view port_as_written);

// The user information decoded, with its Basic value; none without one.
std::optional<credentials> credentials_of(std::optional<std::string_view> userinfo);

}  // namespace tiwo::uri
