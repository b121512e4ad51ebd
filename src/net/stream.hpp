#pragma once
// A byte stream under the HTTP exchange: TCP, TLS over TCP, or TLS inside TLS
// (an https target through an https proxy). Each layer owns the one below it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <utility>

namespace tiwo::net {

namespace asio = boost::asio;

class tcp_stream;

// The outcome of one read or write: an error code (eof at the end of the
// stream) and the bytes moved.
using io_result = std::pair<boost::system::error_code, std::size_t>;

class stream {
 public:
  stream() = default;
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;
  virtual ~stream() = default;

  // Reads at least one byte into buffer, or fails (asio::error::eof at the end).
  virtual asio::awaitable<io_result> read_some(asio::mutable_buffer buffer) = 0;
  // Writes all of buffer, or fails.
  virtual asio::awaitable<io_result> write(asio::const_buffer buffer) = 0;
  // Whether the peer sent bytes that were not read yet, looked up without
  // waiting: in the socket, or held by a layer above it (records received
  // and not yet decrypted, plaintext not yet handed out). A socket that
  // cannot tell counts as holding some. A connection that lay idle is only
  // used again when this is false.
  virtual bool input_pending() const = 0;
  // Closes the socket at the bottom at once, so that a pending operation ends
  // with an error. This is how a passed time limit ends an operation.
  virtual void abort() = 0;
  // The stream itself when it is a bare TCP socket, else null: TLS works
  // such a socket directly, without copying records through memory.
  virtual tcp_stream* as_tcp() { return nullptr; }
};

}  // namespace tiwo::net
