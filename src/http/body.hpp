#pragma once
// Readers of a response body: delimited by a length, chunked, or by the end
// of the connection, and gzip decoding on top of any of them.

#include <cstdint>
#include <memory>

#include "error.hpp"
#include "http/connection.hpp"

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
std::unique_ptr<body_reader> length_body(connection& conn, std::int64_t length);
// A chunked body, its trailer read and dropped.
std::unique_ptr<body_reader> chunked_body(connection& conn);
// A body that ends with the connection.
std::unique_ptr<body_reader> until_close_body(connection& conn);
// Decodes gzip (one or more members) from inner.
std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner);

// The text of a failed read from the stream under a body.
std::string read_error_text(const boost::system::error_code& ec);

}  // namespace tiwo::http
