#pragma once
// A connection to a server (or through a proxy): the stream, the keeper of
// its time, the bytes read from it but not consumed yet, and whether it may
// serve another request.

#include <memory>
#include <span>
#include <string>

#include "net/stream.hpp"
#include "net/timekeeper.hpp"
#include "http/route.hpp"

namespace tiwo::http {

namespace asio = boost::asio;

class connection {
 public:
  // A connection under keeper's limits (the socket at the bottom of
  // stream is the keeper's to close).
  connection(std::unique_ptr<net::stream> stream, http::route route, std::unique_ptr<net::timekeeper> keeper)
      : keeper_(std::move(keeper)), owned_(std::move(stream)), stream_(owned_.get()), route_(std::move(route)) {}
  // Reads a stream that stays its owner's (a proxy's answer before a tunnel),
  // under its owner's time.
  explicit connection(net::stream& borrowed) : stream_(&borrowed) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  net::stream& stream() { return *stream_; }
  // The keeper of the connection's time; an owned connection has one.
  net::timekeeper& keeper() { return *keeper_; }
  // Which server, over which proxy, this connection reaches.
  const http::route& route() const { return route_; }

  // Bytes read ahead and not consumed yet.
  std::span<const char> buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n);
  // Reads up to at_most more bytes after the buffered ones.
  asio::awaitable<net::io_result> fill(std::size_t at_most);
  // Reads into buffer: the buffered bytes first, then straight from the stream.
  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer);

  // The text of a failed read of a body: the time limit's when it ended the read.
  std::string read_failure(const boost::system::error_code& ec) const;

  // Whether nothing from the peer waits beyond what was consumed: no byte
  // read ahead, none in the stream. Bytes past the end of a response (more
  // than its length, a second answer nobody asked for) make a connection
  // unfit for the next request: they would be read as its answer.
  bool clean() const { return begin_ == end_ && !stream_->input_pending(); }

  // Cleared when the server asked to close, or a body left it in an unknown state.
  bool reusable = true;

 private:
  std::unique_ptr<net::timekeeper> keeper_;
  std::unique_ptr<net::stream> owned_;
  net::stream* stream_;
  http::route route_;
  // Not zeroed: only the bytes that arrive are ever touched.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tiwo::http
