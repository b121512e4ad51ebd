#pragma once
// Builds the connections of one attempt, bottom up: dial the server or the
// proxy, TLS to an https proxy, a SOCKS5 handshake or a CONNECT tunnel, and
// TLS to an https server. Each step runs within its own time limit, as the
// table of limits says (time_limits.hpp), on the connection's one keeper of time.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "error.hpp"
#include "http/connection.hpp"
#include "net/proxy_settings.hpp"
#include "net/resolver.hpp"
#include "net/timekeeper.hpp"
#include "profile.hpp"
#include "tls/context.hpp"
#include "uri/destination.hpp"

namespace tiwo::http {

class connection_chain {
 public:
  connection_chain(const profile& p, net::resolver& names) : profile_(p), names_(names) {}

  // A new connection to destination, directly or through proxy. The error
  // is the cause alone.
  asio::awaitable<result<std::unique_ptr<connection>>> open(const uri::destination& destination,
                                                            const std::optional<net::proxy>& proxy);

 private:
  using stream_ptr = std::unique_ptr<net::stream>;

  // TCP to destination, within the connect limit.
  asio::awaitable<result<stream_ptr>> dial(const uri::destination& destination, net::timekeeper& keeper);
  // TLS with destination over below; the certificate check asks keeper what is left.
  asio::awaitable<result<stream_ptr>> secure(stream_ptr below, const uri::destination& destination,
                                             const net::timekeeper& keeper);
  // A SOCKS5 handshake or a CONNECT tunnel to destination over below.
  asio::awaitable<result<stream_ptr>> socks5(stream_ptr below, const uri::destination& destination,
                                             const std::optional<uri::credentials>& login);
  asio::awaitable<result<stream_ptr>> tunnel(stream_ptr below, const uri::destination& destination,
                                             const std::optional<uri::credentials>& login);

  const profile& profile_;
  net::resolver& names_;
  tls::context tls_;  // made at the first TLS handshake
};

}  // namespace tiwo::http
