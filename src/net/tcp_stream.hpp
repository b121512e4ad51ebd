#pragma once
// The bottom of every connection: a connected TCP socket. It tells the
// connection's keeper of time of every byte that arrives, and the keeper
// closes it when a limit passes.

#include <boost/asio/ip/tcp.hpp>

#include "net/stream.hpp"
#include "net/timekeeper.hpp"

namespace tiwo::net {

// Ends every operation pending on socket at once, and closes it. Closing
// ends them on Linux and Windows, a send the system has taken on included
// (which a cancel alone may leave running there); under Wine, where the
// Windows program is tested, only a cancel ends such a send. So both.
void close_now(asio::ip::tcp::socket& socket);

class tcp_stream final : public stream {
 public:
  // A socket under keeper's limits, which close it.
  tcp_stream(asio::ip::tcp::socket socket, timekeeper& keeper)
      : socket_(std::move(socket)), keeper_hook_(keeper.on_expiry([this] { abort(); })) {}
  // A socket that no limit closes.
  explicit tcp_stream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<io_result> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<io_result> write(asio::const_buffer buffer) override;
  bool input_pending() const override;
  void abort() override;
  tcp_stream* as_tcp() override { return this; }

  asio::ip::tcp::socket& socket() { return socket_; }
  // Bytes arrived at the socket, read by someone else (TLS reading the socket itself).
  void received() const { keeper_hook_.received(); }

 private:
  asio::ip::tcp::socket socket_;
  timekeeper::hook keeper_hook_;  // closes the socket at the keeper's limit; hears of every byte
};

}  // namespace tiwo::net
