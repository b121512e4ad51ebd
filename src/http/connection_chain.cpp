#include "http/connection_chain.hpp"

#include <boost/asio/this_coro.hpp>

#include "http/connect_tunnel.hpp"
#include "net/dialer.hpp"
#include "net/socks5.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::http {

// What a step's deadline is and how its timeout reads. The dial words its
// own: it knows which address was being tried.
struct connection_chain::phase {
  std::chrono::milliseconds profile::*limit;
  net::time_limit kind;
  std::string_view timeout;
};

const connection_chain::phase connection_chain::dialing{&profile::connect_timeout, net::time_limit::connect, ""};
const connection_chain::phase connection_chain::securing{&profile::tls_handshake_timeout,
                                                         net::time_limit::tls_handshake, "tls: handshake timeout"};
const connection_chain::phase connection_chain::socks5_tunnel{&profile::connect_timeout, net::time_limit::connect,
                                                              "socks connect: i/o timeout"};
const connection_chain::phase connection_chain::connect_tunnel{&profile::connect_tunnel_timeout,
                                                               net::time_limit::connect_tunnel,
                                                               "proxy CONNECT: timeout"};

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::run(
    const phase& p, step s, stream_ptr below, const uri::destination& to,
    const std::optional<uri::credentials>& login) {
  const auto deadline = net::clock::now() + profile_.*p.limit;
  std::optional<net::deadline_guard> guard;
  if (below) guard.emplace(co_await asio::this_coro::executor, deadline, *below);
  auto above = co_await (this->*s)(std::move(below), to, login, deadline);
  if (guard && guard->expired()) co_return error(net::past_limit(p.timeout, p.kind));
  co_return above;
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::dial(
    stream_ptr, const uri::destination& to, const std::optional<uri::credentials>&,
    net::clock::time_point deadline) {
  auto dialed = co_await net::dial(names_, to, deadline, profile_);
  if (!dialed) co_return std::move(dialed).err();
  co_return stream_ptr(std::move(dialed.value()));
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::secure(
    stream_ptr below, const uri::destination& to, const std::optional<uri::credentials>&,
    net::clock::time_point deadline) {
  if (!tls_) {
    auto made = tls::make_client_context(profile_);
    if (!made) co_return std::move(made).err();
    tls_ = std::move(made.value());
  }
  co_return co_await tls::tls_stream::connect(std::move(below), tls_.get(), to, deadline);
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::socks5(
    stream_ptr below, const uri::destination& to, const std::optional<uri::credentials>& login,
    net::clock::time_point) {
  if (auto failed = co_await net::socks5_handshake(*below, to, login)) co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::tunnel(
    stream_ptr below, const uri::destination& to, const std::optional<uri::credentials>& login,
    net::clock::time_point) {
  connection answer(*below);
  if (auto failed = co_await http::connect_tunnel(answer, to, login, profile_.max_connect_head))
    co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<std::unique_ptr<connection>>> connection_chain::open(const route& how) {
  const uri::destination& target = how.target;
  const net::proxy* proxy = how.proxy ? &*how.proxy : nullptr;

  // The bottom: TCP to the server, or to the proxy, and TLS to an https
  // proxy; failing to reach the proxy reads as such.
  auto bottom = co_await run(dialing, &connection_chain::dial, nullptr, proxy ? proxy->where : target);
  if (proxy && bottom && proxy->where.tls())
    bottom = co_await run(securing, &connection_chain::secure, std::move(bottom.value()), proxy->where);
  if (!bottom) co_return proxy ? net::proxy_failure(bottom.err().text) : std::move(bottom).err();
  result<stream_ptr> top = std::move(bottom);

  // Through the proxy to the server: SOCKS5 always, a CONNECT tunnel for https.
  if (proxy && proxy->speaks_socks())
    top = co_await run(socks5_tunnel, &connection_chain::socks5, std::move(top.value()), target, proxy->login);
  else if (proxy && target.tls())
    top = co_await run(connect_tunnel, &connection_chain::tunnel, std::move(top.value()), target, proxy->login);

  // TLS to the server, on whatever lies below.
  if (top && target.tls()) top = co_await run(securing, &connection_chain::secure, std::move(top.value()), target);
  if (!top) co_return std::move(top).err();
  co_return std::make_unique<connection>(std::move(top.value()), how);
}

}  // namespace tiwo::http
