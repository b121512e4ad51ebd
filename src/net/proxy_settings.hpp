#pragma once
// The proxy settings of the environment, and reading one proxy setting as a URL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tiwo::net {

// The raw settings, as the environment gives them.
struct proxy_settings {
  std::string http_proxy;   // HTTP_PROXY, then http_proxy
  std::string https_proxy;  // HTTPS_PROXY, then https_proxy
  std::string no_proxy;     // NO_PROXY, then no_proxy
  bool cgi = false;         // REQUEST_METHOD is not empty: we run under a web server

  // Reads the variables now; of each pair the first non-empty one wins.
  static proxy_settings from_environment();
};

// The settings of this process, read at the first call and never again.
const proxy_settings& environment_proxy_settings();

// A proxy setting read as a URL.
struct proxy_url {
  std::string scheme;  // lower case: http, https, socks5, socks5h (or another, refused later)
  std::string host;    // ASCII; an IPv6 address without brackets
  std::uint16_t port = 0;
  std::optional<std::string> user;      // percent-decoded
  std::optional<std::string> password;  // percent-decoded
};

// Reads a setting as a URL, or, when that gives no scheme or no host, as
// "http://" followed by the setting. nullopt when neither reads: such a
// setting is ignored and connections go direct.
std::optional<proxy_url> parse_proxy(std::string_view setting);

}  // namespace tiwo::net
