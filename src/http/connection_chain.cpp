#include "http/connection_chain.hpp"

#include <boost/asio/this_coro.hpp>

#include "http/basic_auth.hpp"
#include "http/connect_tunnel.hpp"
#include "net/deadline.hpp"
#include "net/dialer.hpp"
#include "net/socks5.hpp"
#include "tls/tls_stream.hpp"

namespace tiwo::http {

namespace {

error through_proxy(const error& cause) { return error("proxyconnect tcp: " + cause.text); }

}  // namespace

route::route(const endpoint& ep, std::optional<net::proxy> via) : proxy(std::move(via)) {
  absolute_target = proxy && !ep.tls && !proxy->speaks_socks();
  key = (ep.tls ? "https://" : "http://") + ep.authority();
  if (proxy) key += " via " + proxy->describe();
}

template <class Lower>
asio::awaitable<result<std::unique_ptr<net::stream>>> connection_chain::secure(std::unique_ptr<Lower> lower,
                                                                               const std::string& host,
                                                                               bool host_is_ip) {
  if (!tls_) {
    auto made = tls::make_client_context(profile_);
    if (!made) co_return std::move(made).err();
    tls_ = std::move(made.value());
  }
  const auto deadline = net::clock::now() + profile_.tls_handshake_timeout;
  net::deadline_guard guard(co_await asio::this_coro::executor, deadline, *lower);
  auto secured = co_await tls::tls_stream::connect(std::move(lower), tls_.get(), host, host_is_ip, deadline);
  if (guard.expired()) co_return error(net::past_limit("tls: handshake timeout", net::time_limit::tls_handshake));
  co_return secured;
}

asio::awaitable<outcome> connection_chain::tunnel(net::stream& s, const endpoint& ep, const net::proxy& proxy) {
  auto executor = co_await asio::this_coro::executor;
  if (proxy.speaks_socks()) {
    net::deadline_guard guard(executor, net::clock::now() + profile_.connect_timeout, s);
    auto failed = co_await net::socks5_handshake(s, ep.host, ep.port, proxy.user, proxy.password);
    if (guard.expired()) co_return error(net::past_limit("socks connect: i/o timeout", net::time_limit::connect));
    co_return failed;
  }
  std::optional<std::string> authorization;
  if (proxy.user) authorization = basic_auth(*proxy.user, proxy.password.value_or(""));
  net::deadline_guard guard(executor, net::clock::now() + profile_.connect_tunnel_timeout, s);
  connection answer(s);
  auto failed = co_await connect_tunnel(answer, ep.authority(), authorization, profile_.max_connect_head);
  if (guard.expired()) co_return error(net::past_limit("proxy CONNECT: timeout", net::time_limit::connect_tunnel));
  co_return failed;
}

asio::awaitable<result<std::unique_ptr<connection>>> connection_chain::open(const endpoint& ep, const route& how) {
  // The bottom: TCP to the server, or to the proxy.
  const bool via_proxy = how.proxy.has_value();
  const std::string& host = via_proxy ? how.proxy->host : ep.host;
  auto dialed = co_await net::dial(names_, host, via_proxy ? how.proxy->port : ep.port, profile_);
  if (!dialed) co_return via_proxy ? through_proxy(dialed.err()) : std::move(dialed).err();
  std::unique_ptr<net::tcp_stream> tcp = std::move(dialed.value());

  // TLS to an https proxy; the rest of the chain runs inside it.
  std::unique_ptr<net::stream> proxy_tls;
  if (via_proxy && how.proxy->scheme == net::proxy_scheme::https) {
    auto secured = co_await secure(std::move(tcp), how.proxy->host, how.proxy->host_is_ip);
    if (!secured) co_return through_proxy(secured.err());
    proxy_tls = std::move(secured.value());
  }
  net::stream& below = proxy_tls ? *proxy_tls : static_cast<net::stream&>(*tcp);

  // Through the proxy to the server: SOCKS5 always, CONNECT for https.
  if (via_proxy && (how.proxy->speaks_socks() || ep.tls)) {
    if (auto failed = co_await tunnel(below, ep, *how.proxy)) co_return std::move(*failed);
  }

  // TLS to the server: straight on the socket where it is the bottom (the
  // fast path), inside the proxy's TLS otherwise.
  std::unique_ptr<net::stream> top;
  if (ep.tls) {
    result<std::unique_ptr<net::stream>> secured = error("");
    if (proxy_tls)
      secured = co_await secure(std::move(proxy_tls), ep.host, ep.host_is_ip);
    else
      secured = co_await secure(std::move(tcp), ep.host, ep.host_is_ip);
    if (!secured) co_return std::move(secured).err();
    top = std::move(secured.value());
  } else {
    top = proxy_tls ? std::move(proxy_tls) : std::unique_ptr<net::stream>(std::move(tcp));
  }
  co_return std::make_unique<connection>(std::move(top), how.key);
}

}  // namespace tiwo::http
