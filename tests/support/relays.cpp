/*
 * Each relay runs its acceptor and its connections as coroutines on an io_context driven by one
 * thread. accept_all hands an accepted socket to link_one or tunnel_one, which opens a second
 * connection to a fixed loopback port and then runs pipe twice, once for each direction. The two
 * pipes share both sockets through shared_ptr, so a connection stays open until both directions
 * have ended. Since one thread runs them all, the sockets need no locking.
 */
#include "support/relays.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>
#include <vector>

namespace tiwo::test {

namespace {

using asio::ip::tcp;
using tls_socket = asio::ssl::stream<tcp::socket>;
// Errors come back as the first element of a tuple, so a closed connection is an ordinary result
// and not an exception.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

tcp::socket& bottom(tcp::socket& s) { return s; }
tcp::socket& bottom(tls_socket& s) { return s.next_layer(); }

// Copies from one side to the other until the first ends, in pieces of at
// most chunk bytes with a pause of interval after each; then ends the
// other's sending side, as the first side did.
template <class From, class To>
asio::awaitable<void> pipe(std::shared_ptr<From> from, std::shared_ptr<To> to, std::size_t chunk,
                           std::chrono::milliseconds interval) {
  // chunk must be above zero: a read into an empty buffer completes at once with no bytes and no
  // error, and the loop would not end.
  std::vector<char> buffer(chunk);
  asio::steady_timer pace(co_await asio::this_coro::executor);
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buffer), as_result);
    // Bytes that came with the read are passed on before its error is looked at.
    if (n > 0) {
      auto [wrote, w] = co_await asio::async_write(*to, asio::buffer(buffer.data(), n), as_result);
      if (wrote) break;
    }
    if (ec) break;
    // With chunk 1024 and interval 10 ms, 16384 bytes need at least 16 pieces, so the last one
    // leaves no sooner than 150 ms after the first.
    if (interval.count() > 0) {
      pace.expires_after(interval);
      co_await pace.async_wait(as_result);
    }
  }
  boost::system::error_code ignored;
  // Only the sending side ends, so the opposite pipe can still carry its bytes. Under TLS it is
  // the TCP side that ends, without a close_notify.
  bottom(*to).shutdown(tcp::socket::shutdown_send, ignored);
}

constexpr std::size_t unpaced = 64 * 1024;

asio::awaitable<void> link_one(tcp::socket accepted, std::uint16_t to_port, std::size_t chunk,
                               std::chrono::milliseconds interval) {
  auto client = std::make_shared<tcp::socket>(std::move(accepted));
  auto server = std::make_shared<tcp::socket>(client->get_executor());
  auto [ec] = co_await server->async_connect(loopback(to_port), as_result);
  if (ec) co_return;
  // Small pieces go out as they are, not held back for more.
  boost::system::error_code ignored;
  client->set_option(tcp::no_delay(true), ignored);
  asio::co_spawn(client->get_executor(), pipe(server, client, chunk, interval), asio::detached);
  co_await pipe(client, server, unpaced, std::chrono::milliseconds(0));
}

asio::awaitable<void> tunnel_one(tcp::socket accepted, asio::ssl::context& tls, std::uint16_t to_port) {
  auto client = std::make_shared<tls_socket>(std::move(accepted), tls);
  if (auto [ec] = co_await client->async_handshake(asio::ssl::stream_base::server, as_result); ec) co_return;
  std::string request;
  if (auto [ec, n] = co_await asio::async_read_until(*client, asio::dynamic_buffer(request), "\r\n\r\n", as_result);
      ec)
    co_return;
  auto origin = std::make_shared<tcp::socket>(client->get_executor());
  if (auto [ec] = co_await origin->async_connect(loopback(to_port), as_result); ec) co_return;
  const std::string agreed = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (auto [ec, n] = co_await asio::async_write(*client, asio::buffer(agreed), as_result); ec) co_return;
  asio::co_spawn(client->get_executor(), pipe(origin, client, unpaced, std::chrono::milliseconds(0)),
                 asio::detached);
  co_await pipe(client, origin, unpaced, std::chrono::milliseconds(0));
}

template <class Serve>
asio::awaitable<void> accept_all(tcp::acceptor& acceptor, Serve serve) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(as_result);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

slow_link::slow_link(std::uint16_t to_port, std::size_t chunk, std::chrono::milliseconds interval)
    : acceptor_(io_, loopback(0)), port_(acceptor_.local_endpoint().port()) {
  // The lambda is no coroutine itself: it passes the captured values to link_one, whose frame
  // keeps its own copies.
  asio::co_spawn(io_,
                 accept_all(acceptor_,
                            [=](tcp::socket s) { return link_one(std::move(s), to_port, chunk, interval); }),
                 asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

slow_link::~slow_link() {
  // The thread has to be joined before the members it uses go, and destroying a joinable
  // std::thread would call std::terminate.
  io_.stop();
  thread_.join();
}

https_tunnel_proxy::https_tunnel_proxy(std::uint16_t to_port, const tls_identity& identity)
    : acceptor_(io_, loopback(0)), tls_(asio::ssl::context::tls_server), port_(acceptor_.local_endpoint().port()) {
  // The certificate and key are in place before the thread starts, as each handshake uses this one
  // context.
  tls_.use_certificate_chain_file(identity.cert);
  tls_.use_private_key_file(identity.key, asio::ssl::context::pem);
  asio::co_spawn(io_, accept_all(acceptor_, [this, to_port](tcp::socket s) {
                   return tunnel_one(std::move(s), tls_, to_port);
                 }),
                 asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

https_tunnel_proxy::~https_tunnel_proxy() {
  io_.stop();
  thread_.join();
}

}  // namespace tiwo::test
