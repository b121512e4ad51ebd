/*
 * Adapts a connected TCP socket to net::stream: read and write errors come back in io_result
 * beside the byte count and are not thrown.
 */
#pragma once
// A stream over a plain TCP socket, for tests that run the handshakes
// against in-process peers.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/stream.hpp"

namespace tiwo::test {

namespace asio = boost::asio;

class test_tcp_stream final : public net::stream {
 public:
  explicit test_tcp_stream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
    co_return net::io_result{ec, n};
  }
  // async_write goes on until the whole buffer is sent or an error occurs, so a short count comes
  // only with an error.
  asio::awaitable<net::io_result> write(asio::const_buffer buffer) override {
    auto [ec, n] = co_await asio::async_write(socket_, buffer, asio::as_tuple(asio::use_awaitable));
    co_return net::io_result{ec, n};
  }
  bool input_pending() const override {
    boost::system::error_code ec;
    // A failed query counts as pending input; a peer's orderly close with nothing left to read
    // does not.
    return socket_.available(ec) > 0 || ec;
  }
  void abort() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace tiwo::test
