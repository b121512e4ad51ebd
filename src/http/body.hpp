#pragma once
// Readers of a response body: delimited by a length, chunked, or by the end
// of the connection, and gzip decoding on top of any of them.

#include <cstdint>
#include <memory>

#include "error.hpp"
#include "http/buffered_reader.hpp"
#include "http/head_reader.hpp"

namespace tiwo::http {

struct body_read {
  std::size_t size = 0;  // bytes placed in the buffer
  bool end = false;      // the body is complete; size is 0 then
  outcome failure;       // the read error, as the attempt reports it
};

class body_reader {
 public:
  body_reader() = default;
  body_reader(const body_reader&) = delete;
  body_reader& operator=(const body_reader&) = delete;
  virtual ~body_reader() = default;
  // Reads some of the body into buffer.
  virtual asio::awaitable<body_read> read(asio::mutable_buffer buffer) = 0;
};

// A body of exactly length bytes; a connection that ends early is an "unexpected EOF".
std::unique_ptr<body_reader> length_body(buffered_reader& in, std::int64_t length);
// A chunked body, its trailer read and dropped.
std::unique_ptr<body_reader> chunked_body(buffered_reader& in);
// Decodes gzip (one or more members) from inner.
std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner);

// The body of a response as its head frames it, decoded when it is gzip.
struct framed_body {
  std::unique_ptr<body_reader> reader;
  // The announced length, or -1 when none was announced or the body is decoded.
  std::int64_t content_length = -1;
  // Whether the connection may serve another request once the body has
  // ended: not when the server asked to close it or the framing cannot tell
  // where the body ends.
  bool keeps_connection = true;
};
// Picks the framing (no body, chunked, a length, or up to the end of the
// connection) and the decoding.
result<framed_body> frame_body(const response_head& head, buffered_reader& in);

}  // namespace tiwo::http
