#pragma once
// The proxy settings of the process: read from the environment once, parsed
// once into typed values, and used by every hop of every attempt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/no_proxy.hpp"

namespace tiwo::net {

// The variables as the environment gives them.
struct proxy_environment {
  std::string http_proxy;   // HTTP_PROXY, then http_proxy
  std::string https_proxy;  // HTTPS_PROXY, then https_proxy
  std::string no_proxy;     // NO_PROXY, then no_proxy
  bool cgi = false;         // REQUEST_METHOD is not empty: we run under a web server

  // Reads the variables now; of each pair the first non-empty one wins.
  static proxy_environment read();
};

enum class proxy_scheme { http, https, socks5, socks5h };

// A proxy to go through.
struct proxy {
  proxy_scheme scheme = proxy_scheme::http;
  std::string host;  // ASCII, lower case; an IPv6 address without brackets
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::optional<std::string> user;      // percent-decoded
  std::optional<std::string> password;  // percent-decoded

  bool speaks_socks() const { return scheme == proxy_scheme::socks5 || scheme == proxy_scheme::socks5h; }
  // "scheme://host:port", without the credentials.
  std::string describe() const;
};

// A proxy setting read: nothing (empty, or not a URL at all: connections go
// direct), a proxy, or why a setting that reads as a URL cannot be used
// (every hop that would use it fails with that cause).
using proxy_setting = std::optional<result<proxy>>;

// Reads a setting as a URL when it holds "://", else as "http://" followed
// by the setting. Its parts are the ones RFC 3986 reads; one whose authority
// names no host ("http://:3128") cannot be used.
proxy_setting parse_proxy(std::string_view setting);

struct proxy_settings {
  proxy_setting http;   // for http URLs
  proxy_setting https;  // for https URLs
  no_proxy_list exclusions;
  bool cgi = false;

  static proxy_settings parse(const proxy_environment& env);
};

// The settings of this process, read and parsed at the first call and never again.
const proxy_settings& environment_proxy_settings();

}  // namespace tiwo::net
