/*
 * Runs a scripted peer on one background thread: accept_loop numbers the connections, serve adds
 * TLS when there is a context, and follow carries out the steps. The test's thread and the
 * server's meet in scripts_, requests_ and connections_, which mutex_ guards once the thread runs;
 * port_ and tls_ are set before it starts and not changed after. The two port classes at the end
 * start no thread and use synchronous socket calls.
 */
#include "support/scripted_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tiwo::test {

namespace {

using asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

tcp::endpoint at(std::string_view address, std::uint16_t port) {
  return {asio::ip::make_address(std::string(address)), port};
}

tcp::socket& bottom(tcp::socket& s) { return s; }
tcp::socket& bottom(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }

}  // namespace

scripted_server::scripted_server(std::vector<script> scripts, std::string_view address, std::uint16_t port)
    : acceptor_(io_, at(address, port)), scripts_(std::move(scripts)) {
  start();
}

scripted_server::scripted_server(std::vector<script> scripts, const tls_identity& identity)
    : acceptor_(io_, at("127.0.0.1", 0)),
      scripts_(std::move(scripts)),
      tls_(std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server)) {
  tls_->use_certificate_chain_file(identity.cert);
  tls_->use_private_key_file(identity.key, asio::ssl::context::pem);
  start();
}

void scripted_server::start() {
  port_ = acceptor_.local_endpoint().port();
  // The accept loop is queued before the thread starts, since run() returns at once when it has no
  // work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

scripted_server::~scripted_server() {
  // stop() abandons connections still open, such as one in a hold, so the join does not wait for
  // the client.
  io_.stop();
  thread_.join();
}

std::string scripted_server::origin() const {
  const auto a = acceptor_.local_endpoint().address();
  return (tls_ ? "https://" : "http://") + (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(port_);
}

std::vector<received> scripted_server::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> scripted_server::heads() const {
  std::vector<std::string> out;
  for (auto& r : requests()) out.push_back(r.head);
  return out;
}

void scripted_server::set_scripts(std::vector<script> scripts) {
  // A connection copies its script when it starts to follow it, so the new list reaches only later
  // ones. Numbering goes on: after three connections the next is number 3 and takes scripts[3], or
  // the last one of a shorter list.
  std::lock_guard lock(mutex_);
  scripts_ = std::move(scripts);
}

int scripted_server::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

asio::awaitable<void> scripted_server::accept_loop() {
  for (int number = 0;; ++number) {
    auto [ec, socket] = co_await acceptor_.async_accept(as_result);
    if (ec) co_return;
    {
      std::lock_guard lock(mutex_);
      // Counted before any handshake, so a client that fails TLS is included.
      ++connections_;
    }
    asio::co_spawn(io_, serve(std::move(socket), number), asio::detached);
  }
}

asio::awaitable<void> scripted_server::serve(tcp::socket socket, int number) {
  if (!tls_) {
    co_await follow(socket, number);
    co_return;
  }
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
  if (!ec) co_await follow(stream, number);
}

template <class Stream>
asio::awaitable<void> scripted_server::follow(Stream& socket, int number) {
  script steps;
  {
    std::lock_guard lock(mutex_);
    // With two scripts, connections 0 and 1 take their own and connection 5 takes index 1. The
    // list must not be empty, as size() - 1 would wrap around.
    steps = scripts_[std::min<std::size_t>(static_cast<std::size_t>(number), scripts_.size() - 1)];
  }
  std::string buffer;
  for (const action& a : steps) {
    switch (a.what) {
      case action::read_request: {
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", as_result);
        if (ec) co_return;
        std::lock_guard lock(mutex_);
        requests_.push_back({number, buffer.substr(0, n)});
        // The read may have gone past the empty line; what follows the first n bytes stays for the
        // next read_request.
        buffer.erase(0, n);
        break;
      }
      case action::send: {
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(a.bytes), as_result);
        if (ec) co_return;
        break;
      }
      case action::trickle: {
        boost::system::error_code ignored;
        bottom(socket).set_option(tcp::no_delay(true), ignored);
        for (char c : a.bytes) {
          auto [ec, n] = co_await asio::async_write(socket, asio::buffer(&c, 1), as_result);
          if (ec) co_return;
        }
        break;
      }
      case action::pause: {
        asio::steady_timer timer(co_await asio::this_coro::executor, a.delay);
        co_await timer.async_wait(as_result);
        break;
      }
      case action::hold: {
        // Steps after a hold do not run: the loop is left only by co_return.
        char sink[4096];
        for (;;) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), as_result);
          if (ec) co_return;
        }
      }
    }
  }
  boost::system::error_code ignored;
  // Under TLS this ends the TCP connection without a close_notify.
  bottom(socket).shutdown(tcp::socket::shutdown_send, ignored);
  bottom(socket).close(ignored);
}

refusing_port::refusing_port(std::string_view address, std::uint16_t port) : socket_(io_) {
  const auto ep = at(address, port);
  socket_.open(ep.protocol());
  socket_.bind(ep);
}

stalled_port::stalled_port(std::string_view address, std::uint16_t port) : acceptor_(io_), filler_(io_) {
  const auto ep = at(address, port);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  // A backlog of 0 still lets Linux queue one connection, the place filler_ takes.
  acceptor_.listen(0);
  // One connection fills the queue; the kernel drops the SYNs of later ones.
  filler_.connect(acceptor_.local_endpoint());
  // Wait until the filler sits in the queue (a listener's TCP_INFO counts it in tcpi_unacked).
  for (int i = 0; i < 200; ++i) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(acceptor_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_unacked >= 1)
      return;
    // At 200 tries 5 ms apart the wait lasts about one second; after that the constructor returns
    // without an error.
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace tiwo::test
