#pragma once
// Builds the connections of one attempt, bottom up, in steps: dial the server
// or the proxy, TLS to an https proxy, a SOCKS5 handshake or a CONNECT
// tunnel, and TLS to an https server. Every step has one shape (the stream
// below and where the step leads in, the stream above out) and runs under
// its own limit, which one helper starts on the connection's timekeeper.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "error.hpp"
#include "http/connection.hpp"
#include "http/route.hpp"
#include "net/resolver.hpp"
#include "net/timekeeper.hpp"
#include "profile.hpp"
#include "tls/context.hpp"
#include "uri/destination.hpp"

namespace tiwo::http {

class connection_chain {
 public:
  connection_chain(const profile& p, net::resolver& names) : profile_(p), names_(names) {}

  // A new connection along a route. The error is the cause alone.
  asio::awaitable<result<std::unique_ptr<connection>>> open(const route& way);

 private:
  using stream_ptr = std::unique_ptr<net::stream>;
  // One step: the stream below (none for the dial), where it leads, the
  // credentials of the proxy it speaks to (if any), and the connection's
  // keeper of time.
  using step = asio::awaitable<result<stream_ptr>> (connection_chain::*)(stream_ptr below,
                                                                        const uri::destination& destination,
                                                                        const std::optional<uri::credentials>& login,
                                                                        net::timekeeper& keeper);
  struct phase;
  static const phase dialing, securing, socks5_tunnel, connect_tunnel;

  // Runs a step under its phase's limit: a deadline set now on the keeper,
  // which closes the socket when it passes, and the step's failure worded
  // as the limit's when that is what ended it.
  asio::awaitable<result<stream_ptr>> run(net::timekeeper& keeper, const phase& p, step s, stream_ptr below,
                                          const uri::destination& destination,
                                          const std::optional<uri::credentials>& login = std::nullopt);

  asio::awaitable<result<stream_ptr>> dial(stream_ptr, const uri::destination& destination,
                                           const std::optional<uri::credentials>&, net::timekeeper& keeper);
  asio::awaitable<result<stream_ptr>> secure(stream_ptr below, const uri::destination& destination,
                                             const std::optional<uri::credentials>&, net::timekeeper& keeper);
  asio::awaitable<result<stream_ptr>> socks5(stream_ptr below, const uri::destination& destination,
                                             const std::optional<uri::credentials>& login, net::timekeeper&);
  asio::awaitable<result<stream_ptr>> tunnel(stream_ptr below, const uri::destination& destination,
                                             const std::optional<uri::credentials>& login, net::timekeeper&);

  const profile& profile_;
  net::resolver& names_;
  tls::context tls_;  // made at the first TLS handshake
};

}  // namespace tiwo::http
