#pragma once
// Where a connection goes: a server named by a URL, or a proxy named by a
// proxy setting, and how the host and port an authority writes read into
// one. Made once, where the URL or the setting is read, and handed
// down as it is: the proxy choice, the exclusion list, the dialer, SOCKS5,
// TLS and the reuse of connections read it and never parse a host again.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tiwo::uri {

// The schemes a destination can have: a server's (http, https) or a
// proxy's (http, https, socks5). "socks5h" reads as socks5: both hand the
// name to the proxy to resolve.
enum class scheme { http, https, socks5 };

// The scheme a text names, in any case; nullopt for any other.
std::optional<scheme> scheme_named(std::string_view text);
// 80, 443, 1080.
std::uint16_t default_port(scheme s);

struct destination {
  uri::scheme scheme = scheme::http;
  std::string host;                          // ASCII, lower case; an IPv6 address without brackets
  std::optional<boost::asio::ip::address> ip;  // when the host is an address
  std::uint16_t port = 0;                    // as written, or the scheme's default
  std::string host_and_port;                 // "host:port", an IPv6 address in brackets

  bool tls() const { return scheme == scheme::https; }
  bool operator==(const destination&) const = default;
};

// The user information of a URL or a proxy setting, decoded, with the Basic
// value that Authorization and Proxy-Authorization carry for it: what the
// layers below say to a server or a proxy about who we are.
struct credentials {
  std::string user;
  std::optional<std::string> password;  // none without a ":"
  std::string basic;                    // "Basic " and the Base64 of user, ":" and password

  bool operator==(const credentials&) const = default;
};

// The one way a destination is made: its "host:port" follows from the rest.
destination make_destination(uri::scheme s, std::string host, std::optional<boost::asio::ip::address> ip,
                             std::uint16_t port);

// An IP address written as text by the grammar of RFC 3986, the same way on
// every system (the system parsers differ: one takes "10.0.0.1:8080" for an
// address and drops the port, others read "127.1" as 127.0.0.1): a
// dotted-decimal quad, each part 0 to 255 without leading zeros, or IPv6 as
// RFC 4291 section 2.2 writes it ("::" for one run of zero groups, the last
// two groups optionally a quad; no brackets, no zone). nullopt for anything
// that is not exactly one.
std::optional<boost::asio::ip::address> read_ip(std::string_view text);

// The host of an authority that reads, as written (its escapes decoded, an
// IP literal in its brackets), and what follows it (nothing, or ":" and the
// port): an IP literal only when it holds an IPv6 address; else the name in
// its IDNA ASCII form, an IPv4 address when all of it is a dotted-decimal
// quad, and a name of letters, digits, "-", "." and "_" otherwise.
result<destination> destination_of(scheme s, std::string_view host_as_written, std::string_view port_as_written);

}  // namespace tiwo::uri
