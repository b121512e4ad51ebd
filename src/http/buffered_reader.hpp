#pragma once
// Reading a stream through a buffer: the bytes read ahead and not consumed
// yet. The one head reader, the body readers and a proxy's answer to CONNECT
// read this way.

#include <memory>
#include <span>
#include <string>

#include "net/stream.hpp"
#include "net/timekeeper.hpp"

namespace tiwo::http {

namespace asio = boost::asio;

class buffered_reader {
 public:
  // Reads a stream that stays its owner's (a proxy's answer before a
  // tunnel, a kept connection's stream).
  explicit buffered_reader(net::stream& stream) : stream_(&stream) {}
  // The same, where keeper closes the stream when a limit passes: a read
  // that the limit ended fails with limit_failure.
  buffered_reader(net::stream& stream, const net::timekeeper& keeper, std::string limit_failure)
      : stream_(&stream), keeper_(&keeper), limit_failure_(std::move(limit_failure)) {}
  buffered_reader(const buffered_reader&) = delete;
  buffered_reader& operator=(const buffered_reader&) = delete;

  net::stream& stream() { return *stream_; }

  // Bytes read ahead and not consumed yet.
  std::span<const char> buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t n);
  // Reads up to at_most more bytes after the buffered ones.
  asio::awaitable<net::io_result> fill(std::size_t at_most);
  // Reads into buffer: the buffered bytes first, then straight from the stream.
  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer);

  // The text of a failed read: the limit's when it ended the read.
  std::string read_failure(const boost::system::error_code& ec) const;

  // Whether nothing from the peer waits beyond what was consumed: no byte
  // read ahead, none in the stream. Bytes past the end of a response (more
  // than its length, a second answer nobody asked for) make a connection
  // unfit for the next request: they would be read as its answer.
  bool clean() const { return begin_ == end_ && !stream_->input_pending(); }

 private:
  net::stream* stream_;
  const net::timekeeper* keeper_ = nullptr;  // none: no limit closes the stream
  std::string limit_failure_;
  // Not zeroed: only the bytes that arrive are ever touched.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tiwo::http
