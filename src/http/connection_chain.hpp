#pragma once
// Builds the connections of one attempt, bottom up: dial the server or the
// proxy, TLS to an https proxy, a SOCKS5 handshake or a CONNECT tunnel, and
// TLS to an https server. Each phase runs under its own deadline.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "http/connection.hpp"
#include "http/url.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "profile.hpp"
#include "tls/context.hpp"

namespace tiwo::http {

// How a hop reaches its server: directly or through a proxy.
struct route {
  std::optional<net::proxy> proxy;
  // An http URL through an HTTP or HTTPS proxy: the request goes to the
  // proxy with the absolute URL as its target.
  bool absolute_target = false;
  // Connections with the same key are interchangeable.
  std::string key;

  route(const endpoint& ep, std::optional<net::proxy> via);
};

class connection_chain {
 public:
  connection_chain(const profile& p, net::resolver& names) : profile_(p), names_(names) {}

  // A new connection to ep along how. The error is the cause alone.
  asio::awaitable<result<std::unique_ptr<connection>>> open(const endpoint& ep, const route& how);

 private:
  // TLS for host over lower, under the handshake limit.
  template <class Lower>
  asio::awaitable<result<std::unique_ptr<net::stream>>> secure(std::unique_ptr<Lower> lower, const std::string& host,
                                                               bool host_is_ip);
  // The tunnel through the proxy at the other end of s, under its limit.
  asio::awaitable<outcome> tunnel(net::stream& s, const endpoint& ep, const net::proxy& proxy);

  const profile& profile_;
  net::resolver& names_;
  tls::context tls_;  // made at the first TLS handshake
};

}  // namespace tiwo::http
