/*
 * Moves bytes between its callers and one TCP socket, handing Asio's errors back as values instead
 * of exceptions, and reports arriving bytes to the keeper's hook.
 */
#include "net/tcp_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace tiwo::net {

asio::awaitable<io_result> tcp_stream::read_some(asio::mutable_buffer buffer) {
  auto [ec, n] = co_await socket_.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
  // An end of stream or an error without data brings no bytes, so it does not restart a limit of
  // silence.
  if (n > 0) received();
  co_return io_result{ec, n};
}

asio::awaitable<io_result> tcp_stream::write(asio::const_buffer buffer) {
  auto [ec, n] = co_await asio::async_write(socket_, buffer, asio::as_tuple(asio::use_awaitable));
  co_return io_result{ec, n};
}

bool tcp_stream::input_pending() const {
  boost::system::error_code ec;
  const std::size_t n = socket_.available(ec);
  return ec || n > 0;
}

void tcp_stream::abort() { close_now(socket_); }

void close_now(asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.cancel(ignored);
  socket.close(ignored);
}

}  // namespace tiwo::net
