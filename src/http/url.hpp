#pragma once
// URLs as the exchange uses them: lenient parsing of what users and servers
// write, the parts that go on the wire, and the forms shown in error texts.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "http/reference.hpp"
#include "text.hpp"

namespace tiwo::http {

namespace urls = boost::urls;
using text::quoted;

// Reads a URL or a relative reference as real peers write them: spaces,
// raw UTF-8 and other characters that are not allowed in a URL are escaped
// first; then it is split into its components as RFC 3986 splits it, and
// its authority must read the same to every reader (see
// uri::authority_is_clean), so that credentials go to the host a standard
// reader sees. Fails with a reason text (no prefix, never quoting what may be
// a password) when the text still does not read as a reference.
result<reference> read_reference(std::string_view text);
// The URL of a reference read or resolved, its scheme in lower case.
result<urls::url> url_of(const reference& ref);
// Both of the above.
result<urls::url> parse_reference(std::string_view text);

// Where a URL points, in the forms the wire needs.
struct endpoint {
  bool tls = false;        // https
  std::string host;        // ASCII, lower case, IPv6 without brackets
  std::uint16_t port = 0;  // the URL's port, or the scheme's default
  bool host_is_ip = false;
  std::string host_field;  // the Host field: host, with the port only when the URL writes one

  // host:port with IPv6 in brackets, as CONNECT and the connection cache name it.
  std::string authority() const;
};

// Checks the scheme and host of an absolute URL and works out its endpoint.
// The error is the cause alone ("unsupported protocol scheme ...").
result<endpoint> endpoint_of(const urls::url_view& url);

// The request target in origin form: escaped path ("/" when empty) and query.
std::string origin_form(const urls::url_view& url);
// The request target for an HTTP proxy: scheme, the host as the Host field
// writes it (ASCII form, port only when the URL writes one), path and query.
std::string absolute_form(const urls::url_view& url, const endpoint& ep);

// The URL with its password, if any, shown as "***".
std::string redacted(const urls::url_view& url);
// The URL without user information and fragment, as a Referer names it.
std::string referer_of(const urls::url_view& url);
// The text of a URL or reference, which may not parse, as an error quotes
// it: without its fragment, and with its password shown as "***". Where the
// text does not split cleanly into an authority, everything from after the
// scheme to the last "@" is shown as "***".
std::string redacted_text(std::string_view text);
// The same with the fragment kept: the whole of a Location as the server sent it.
std::string redacted_whole_text(std::string_view text);

}  // namespace tiwo::http
