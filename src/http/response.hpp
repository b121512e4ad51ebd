#pragma once
// The final response of an exchange, handed to the attempt.

#include <cstdint>
#include <memory>

#include "http/body.hpp"
#include "http/connection.hpp"
#include "http/head_reader.hpp"

namespace tiwo::http {

struct response {
  response_head head;
  // The announced length, or -1 when none was announced or the body is decoded.
  std::int64_t content_length = -1;
  // The connection outlives the body that reads from it (members go in reverse order).
  std::unique_ptr<connection> conn;
  std::unique_ptr<body_reader> body;
};

}  // namespace tiwo::http
