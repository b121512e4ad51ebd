#pragma once
// A connection to a server (or through a proxy): the stream, the bytes read
// from it but not consumed yet, and whether it may serve another request.
// While a body is read, a stall guard fails a read that waits too long.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "net/stream.hpp"
#include "http/route.hpp"

namespace tiwo::http {

namespace asio = boost::asio;

class connection {
 public:
  connection(std::unique_ptr<net::stream> stream, http::route route)
      : owned_(std::move(stream)), stream_(owned_.get()), route_(std::move(route)) {}
  // Reads a stream that stays its owner's (a proxy's answer before a tunnel).
  explicit connection(net::stream& borrowed) : stream_(&borrowed) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection() { stop_watching(); }

  net::stream& stream() { return *stream_; }
  // Which server, over which proxy, this connection reaches.
  const http::route& route() const { return route_; }

  // Bytes read ahead and not consumed yet.
  std::span<const char> buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n);
  // Reads up to at_most more bytes after the buffered ones.
  asio::awaitable<net::io_result> fill(std::size_t at_most);
  // Reads into buffer: the buffered bytes first, then straight from the stream.
  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer);

  // The body-stall limit: from now on, once nothing has arrived for limit,
  // the stream is aborted and the read that waits fails with the limit's
  // text. Off when the connection goes back to wait for another request.
  void watch_for_stalls(const asio::any_io_executor& executor, std::chrono::milliseconds limit);
  void stop_watching();
  // The text of a failed read: the stall limit's when it ended the read.
  std::string read_failure(const boost::system::error_code& ec) const;

  // Whether nothing from the peer waits beyond what was consumed: no byte
  // read ahead, none in the stream. Bytes past the end of a response (more
  // than its length, a second answer nobody asked for) make a connection
  // unfit for the next request: they would be read as its answer.
  bool clean() const { return begin_ == end_ && !stream_->input_pending(); }

  // Cleared when the server asked to close, or a body left it in an unknown state.
  bool reusable = true;

 private:
  std::unique_ptr<net::stream> owned_;
  net::stream* stream_;
  http::route route_;
  // Not zeroed: only the bytes that arrive are ever touched.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  struct stall_watch;
  std::shared_ptr<stall_watch> stall_;
};

}  // namespace tiwo::http
