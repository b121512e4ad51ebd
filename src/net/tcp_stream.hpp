#pragma once
// The bottom of every connection: a connected TCP socket.

#include <boost/asio/ip/tcp.hpp>

#include "net/stream.hpp"

namespace tiwo::net {

class tcp_stream final : public stream {
 public:
  explicit tcp_stream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<io_result> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<io_result> write(asio::const_buffer buffer) override;
  bool input_pending() const override;
  void abort() override;
  tcp_stream* as_tcp() override { return this; }

  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

}  // namespace tiwo::net
