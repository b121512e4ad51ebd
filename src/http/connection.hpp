#pragma once
// A connection to a server (or through a proxy): the stream, the bytes read
// from it but not yet consumed, and whether it may serve another request.

#include <memory>
#include <span>
#include <string>

#include "net/stream.hpp"

namespace tiwo::http {

namespace asio = boost::asio;

class connection {
 public:
  connection(std::unique_ptr<net::stream> stream, std::string route)
      : stream_(std::move(stream)), route_(std::move(route)) {}

  net::stream& stream() { return *stream_; }
  // Which server, over which proxy, this connection reaches.
  const std::string& route() const { return route_; }

  // Bytes read ahead and not consumed yet.
  std::span<const char> buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n) { begin_ += n; }
  // Reads more bytes after the buffered ones; returns how many arrived.
  asio::awaitable<net::io_result> fill();
  // Reads into buffer: the buffered bytes first, then straight from the stream.
  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer);

  // Whether a response was ever read from it: a reused connection.
  bool used = false;
  // Cleared when the server asked to close, or a body left it in an unknown state.
  bool reusable = true;

 private:
  std::unique_ptr<net::stream> stream_;
  std::string route_;
  // Not zeroed: only the bytes that arrive are ever touched.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tiwo::http
