#include "http/connection_chain.hpp"

#include <boost/asio/this_coro.hpp>

#include "http/connect_tunnel.hpp"
#include "net/dialer.hpp"
#include "net/socks5.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::http {

// What a step's limit is and what waited when it passed. The dial words its
// own failures: it knows whether the lookup or which address was waiting.
struct connection_chain::phase {
  std::chrono::milliseconds profile::*limit;
  std::optional<net::timed_out> waiting;
};

const connection_chain::phase connection_chain::dialing{&profile::connect_timeout, std::nullopt};
const connection_chain::phase connection_chain::securing{&profile::tls_handshake_timeout,
                                                         net::timed_out::tls_handshake};
const connection_chain::phase connection_chain::socks5_tunnel{&profile::connect_timeout,
                                                              net::timed_out::socks_handshake};
const connection_chain::phase connection_chain::connect_tunnel{&profile::connect_tunnel_timeout,
                                                               net::timed_out::tunnel};

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::run(
    net::timekeeper& keeper, const phase& p, step s, stream_ptr below, const uri::destination& destination,
    const std::optional<uri::credentials>& login) {
  keeper.run_until(net::clock::now() + profile_.*p.limit);
  auto above = co_await (this->*s)(std::move(below), destination, login, keeper);
  // The socket is closed once the limit has passed, whatever the step made of it.
  if (keeper.expired() && p.waiting) co_return error(keeper.failure(*p.waiting));
  keeper.stop();
  co_return above;
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::dial(
    stream_ptr, const uri::destination& destination, const std::optional<uri::credentials>&, net::timekeeper& keeper) {
  auto dialed = co_await net::dial(names_, destination, keeper, profile_);
  if (!dialed) co_return std::move(dialed).err();
  co_return stream_ptr(std::move(dialed.value()));
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::secure(
    stream_ptr below, const uri::destination& destination, const std::optional<uri::credentials>&,
    net::timekeeper& keeper) {
  if (!tls_) {
    auto made = tls::make_client_context(profile_);
    if (!made) co_return std::move(made).err();
    tls_ = std::move(made.value());
  }
  co_return co_await tls::tls_stream::connect(std::move(below), tls_.get(), destination, &keeper);
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::socks5(
    stream_ptr below, const uri::destination& destination, const std::optional<uri::credentials>& login,
    net::timekeeper&) {
  if (auto failed = co_await net::socks5_handshake(*below, destination, login)) co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::tunnel(
    stream_ptr below, const uri::destination& destination, const std::optional<uri::credentials>& login,
    net::timekeeper&) {
  connection answer(*below);
  if (auto failed = co_await http::connect_tunnel(answer, destination, login, profile_.max_connect_head))
    co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<std::unique_ptr<connection>>> connection_chain::open(const route& way) {
  const uri::destination& destination = way.destination;
  const net::proxy* proxy = way.proxy ? &*way.proxy : nullptr;
  // The connection's one keeper of time, from the dial to its last byte.
  auto keeper = std::make_unique<net::timekeeper>(co_await asio::this_coro::executor);

  // The bottom: TCP to the server, or to the proxy, and TLS to an https
  // proxy; failing to reach the proxy reads as such.
  auto bottom =
      co_await run(*keeper, dialing, &connection_chain::dial, nullptr, proxy ? proxy->destination : destination);
  if (proxy && bottom && proxy->destination.tls())
    bottom = co_await run(*keeper, securing, &connection_chain::secure, std::move(bottom.value()), proxy->destination);
  if (!bottom) co_return proxy ? net::proxy_failure(bottom.err().text) : std::move(bottom).err();
  result<stream_ptr> top = std::move(bottom);

  // Through the proxy to the server: SOCKS5 always, a CONNECT tunnel for https.
  if (proxy && proxy->speaks_socks())
    top = co_await run(*keeper, socks5_tunnel, &connection_chain::socks5, std::move(top.value()), destination,
                       proxy->login);
  else if (proxy && destination.tls())
    top = co_await run(*keeper, connect_tunnel, &connection_chain::tunnel, std::move(top.value()), destination,
                       proxy->login);

  // TLS to the server, on whatever lies below.
  if (top && destination.tls())
    top = co_await run(*keeper, securing, &connection_chain::secure, std::move(top.value()), destination);
  if (!top) co_return std::move(top).err();
  co_return std::make_unique<connection>(std::move(top.value()), way, std::move(keeper));
}

}  // namespace tiwo::http
