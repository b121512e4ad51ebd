#include "http/connection_chain.hpp"

#include <boost/asio/this_coro.hpp>

#include "http/connect_tunnel.hpp"
#include "http/time_limits.hpp"
#include "net/dialer.hpp"
#include "net/socks5.hpp"
#include "tls/layered_tls_stream.hpp"
#include "tls/socket_tls_stream.hpp"

namespace tiwo::http {

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::dial(const uri::destination& destination,
                                                                             net::timekeeper& keeper) {
  start_limit(keeper, waiting::connect, profile_);
  auto dialed = co_await net::dial(names_, destination, keeper, profile_);
  // The dial words what ran out of time: the lookup, or which address.
  if (!dialed.stream && dialed.out_of_time)
    co_return error(time_failure(waiting::connect, profile_, dialed.stream.err().text));
  keeper.stop();
  if (!dialed.stream) co_return std::move(dialed.stream).err();
  co_return stream_ptr(std::move(dialed.stream.value()));
}

// The chain picks the kind of TLS: over a bare TCP socket OpenSSL works the
// socket itself; over anything else (TLS inside an https proxy's TLS) the
// records pass through memory.
asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::secure(
    stream_ptr below, const uri::destination& destination, const net::timekeeper& keeper) {
  if (!tls_) {
    auto made = tls::make_client_context(profile_);
    if (!made) co_return std::move(made).err();
    tls_ = std::move(made.value());
  }
  if (net::tcp_stream* tcp = below->as_tcp()) {
    below.release();
    co_return co_await tls::socket_tls_stream::connect(std::unique_ptr<net::tcp_stream>(tcp), tls_.get(),
                                                       destination, &keeper);
  }
  co_return co_await tls::layered_tls_stream::connect(std::move(below), tls_.get(), destination, &keeper);
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::socks5(
    stream_ptr below, const uri::destination& destination, const std::optional<uri::credentials>& login) {
  if (auto failed = co_await net::socks5_handshake(*below, destination, login)) co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<connection_chain::stream_ptr>> connection_chain::tunnel(
    stream_ptr below, const uri::destination& destination, const std::optional<uri::credentials>& login) {
  // The proxy's answer is read exactly, through a buffer of its own.
  buffered_reader proxy_answer(*below);
  if (auto failed = co_await connect_tunnel(proxy_answer, destination, login, profile_.max_connect_head))
    co_return std::move(*failed);
  co_return below;
}

asio::awaitable<result<std::unique_ptr<connection>>> connection_chain::open(const uri::destination& destination,
                                                                            const std::optional<net::proxy>& proxy) {
  // The connection's one keeper of time, from the dial to its last byte.
  auto keeper = std::make_unique<net::timekeeper>(co_await asio::this_coro::executor);

  // The bottom: TCP to the server, or to the proxy, and TLS to an https
  // proxy; failing to reach the proxy reads as such.
  auto bottom = co_await dial(proxy ? proxy->destination : destination, *keeper);
  if (proxy && bottom && proxy->destination.tls())
    bottom = co_await within(*keeper, waiting::tls_handshake, profile_,
                             secure(std::move(bottom.value()), proxy->destination, *keeper));
  if (!bottom) co_return proxy ? net::proxy_failure(bottom.err().text) : std::move(bottom).err();
  result<stream_ptr> top = std::move(bottom);

  // Through the proxy to the server: SOCKS5 always, a CONNECT tunnel for https.
  if (proxy && proxy->speaks_socks())
    top = co_await within(*keeper, waiting::socks_handshake, profile_,
                          socks5(std::move(top.value()), destination, proxy->login));
  else if (proxy && destination.tls())
    top = co_await within(*keeper, waiting::tunnel, profile_,
                          tunnel(std::move(top.value()), destination, proxy->login));

  // TLS to the server, on whatever lies below.
  if (top && destination.tls())
    top = co_await within(*keeper, waiting::tls_handshake, profile_,
                          secure(std::move(top.value()), destination, *keeper));
  if (!top) co_return std::move(top).err();
  co_return std::make_unique<connection>(std::move(top.value()), route{destination, proxy}, std::move(keeper),
                                         time_failure(waiting::body, profile_));
}

}  // namespace tiwo::http
