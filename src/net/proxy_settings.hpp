#pragma once
// The proxy settings of the process: read from the environment once, parsed
// once into typed values, and asked by every hop of every attempt which
// proxy it goes through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/no_proxy.hpp"
#include "uri/destination.hpp"
#include "uri/url.hpp"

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

// A proxy to go through: where it is (scheme http, https or socks5) and the
// credentials its setting carries, read once with the setting.
struct proxy {
  uri::destination destination;
  std::optional<uri::credentials> login;

  bool speaks_socks() const { return destination.scheme == uri::scheme::socks5; }
  bool operator==(const proxy&) const = default;
};

// Every failure to reach or use a proxy reads "proxyconnect tcp: <cause>".
error proxy_failure(std::string_view cause);

// What one proxy variable configures: nothing (empty: connections go
// direct), a proxy, or why the setting gives none (every hop that would use
// it fails with that cause, which names the setting).
using configured_proxy = std::optional<result<proxy>>;

// Reads a setting with the URL reader, as it stands when it holds "://",
// else as "http://" followed by the setting: its host, port and user
// information read as a URL's do. One that does not read, names no host
// ("http://:3128"), an unknown scheme, or a host or port no connection could
// use gives "invalid proxy setting "<setting>": <reason>".
configured_proxy parse_proxy(std::string_view setting);

// Every proxy variable of the process, read.
struct proxy_settings {
  configured_proxy http;   // for http URLs
  configured_proxy https;  // for https URLs
  no_proxy_list exclusions;
  bool cgi = false;

  static proxy_settings parse(const proxy_environment& env);
};

// The settings of this process, read and parsed at the first call and never again.
const proxy_settings& environment_proxy_settings();

// The proxy for a hop to destination, or nullopt to connect directly. Fails for
// an http URL whose HTTP proxy would be used in a CGI environment, and with
// the cause of a proxy setting that cannot be used.
result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, const uri::destination& destination);

}  // namespace tiwo::net
