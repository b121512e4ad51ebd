#pragma once
// Reads a body to its end, its failure or past a cap, checking the contract
// of every read on the way: at most the buffer, and bytes, the end or a
// failure, never two of them.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "http/body.hpp"
#include "support/check.hpp"

namespace tiwo::fuzz {

struct drained {
  std::string bytes;
  bool ended = false;
  std::string failure;
};

// Stops once more than cap bytes came out.
inline boost::asio::awaitable<void> drain(http::body_reader& reader, std::vector<char>& buffer, std::size_t cap,
                                          drained& out) {
  while (out.bytes.size() <= cap) {
    const auto r = co_await reader.read(boost::asio::buffer(buffer));
    check(r.size <= buffer.size(), "a read overran the buffer");
    if (r.failure) {
      check(r.size == 0 && !r.end, "a failed read with bytes or an end");
      out.failure = r.failure->text;
      co_return;
    }
    if (r.end) {
      check(r.size == 0, "the end came with bytes");
      out.ended = true;
      co_return;
    }
    check(r.size > 0, "a read with no bytes, no end and no failure");
    out.bytes.append(buffer.data(), r.size);
  }
}

}  // namespace tiwo::fuzz
