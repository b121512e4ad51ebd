#pragma once
// A one-connection TCP peer on 127.0.0.1 that follows a script: for each step
// it reads exactly as many bytes as the step expects, keeps them, and answers
// with the step's reply. After the script it ends its sending side, so the
// client sees the end of the stream, and keeps what still arrives until the
// client closes.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/test_tcp_stream.hpp"

namespace tiwo::test {

using tcp = asio::ip::tcp;

// Bytes from small numbers, for binary protocol messages.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

struct step {
  std::string expect;  // the peer reads this many bytes and keeps them
  std::string reply;   // then writes these
};

class scripted_peer {
 public:
  scripted_peer(asio::io_context& io, std::vector<step> script)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        port_(acceptor_.local_endpoint().port()),
        script_(std::move(script)) {
    asio::co_spawn(io, serve(), asio::detached);
  }

  std::uint16_t port() const { return port_; }
  // Gives up waiting for a client that will not come.
  void stop_listening() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  // What arrived for each step, in order; a short entry means the client closed.
  const std::vector<std::string>& received() const { return received_; }
  // What arrived after the script.
  const std::string& trailing() const { return trailing_; }

 private:
  asio::awaitable<void> serve() {
    auto [aec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    stop_listening();
    for (const step& s : script_) {
      std::string got(s.expect.size(), '\0');
      auto [rec, n] = co_await asio::async_read(socket, asio::buffer(got), asio::as_tuple(asio::use_awaitable));
      got.resize(n);
      received_.push_back(std::move(got));
      if (rec) co_return;
      if (!s.reply.empty()) {
        auto [wec, m] = co_await asio::async_write(socket, asio::buffer(s.reply), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      }
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    char buf[512];
    for (;;) {
      auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      trailing_.append(buf, n);
      if (rec) co_return;
    }
  }

  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::vector<step> script_;
  std::vector<std::string> received_;
  std::string trailing_;
};

// Connects to port on 127.0.0.1, hands the connection to body, closes it,
// and runs io until the client and the peer are done. body is a callable
// taking test_tcp_stream& and returning asio::awaitable<void>.
template <class Body>
void run_client(asio::io_context& io, std::uint16_t port, Body& body) {
  bool done = false;
  auto client = [&]() -> asio::awaitable<void> {
    tcp::socket socket(io);
    auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                              asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(ec) << ec.message();
    if (ec) co_return;
    test_tcp_stream s(std::move(socket));
    co_await body(s);
    done = true;
  };
  asio::co_spawn(io, client, asio::detached);
  // A safety net against a hung handshake, far beyond what a loaded machine needs.
  io.run_for(std::chrono::seconds(60));
  ASSERT_TRUE(done) << "the client did not finish";
}

// Reads exactly n bytes from s: what followed the handshake.
inline asio::awaitable<std::string> read_n(net::stream& s, std::size_t n) {
  std::string out;
  char buf[64];
  while (out.size() < n) {
    auto [ec, k] = co_await s.read_some(asio::buffer(buf, std::min(sizeof buf, n - out.size())));
    if (ec) break;
    out.append(buf, k);
  }
  co_return out;
}

}  // namespace tiwo::test
