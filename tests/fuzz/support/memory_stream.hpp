#pragma once
// A peer made of the fuzz input: a net::stream that hands out its bytes in
// pieces of varying size, as segments arrive from a real peer, then ends the
// way the input says. What the client writes is kept.
//
// The cut is the first byte of a target's input (see cutting::from), so the
// fuzzer varies where reads split as it varies the bytes.

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/stream.hpp"

namespace tiwo::fuzz {

namespace asio = boost::asio;

// Takes the first byte off input; 0 when there is none.
inline std::uint8_t take_byte(std::string_view& input) {
  if (input.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  return b;
}

// A reader's buffer size taken from the first byte's bits 0-2: from one byte,
// which makes every boundary a piece boundary, to the program's own sizes.
inline std::size_t take_buffer_size(std::string_view& input) {
  static constexpr std::size_t sizes[] = {1, 2, 3, 7, 64, 1000, 4096, 65536};
  return sizes[take_byte(input) & 7];
}

// How the stream ends once its bytes are out.
enum class stream_end { eof, reset, truncated };

struct cutting {
  std::size_t max_piece = 0;  // 0: everything left in one piece
  stream_end end = stream_end::eof;
  std::uint32_t seed = 1;

  // Bits 0-2: the largest piece (all, 1, 2, 3, 7, 64, 1000, 4096 bytes);
  // bits 3-4: the end (eof, eof, connection reset, TLS stream truncated);
  // bits 5-7: the seed of the piece sizes.
  static cutting from(std::uint8_t b) {
    static constexpr std::size_t pieces[] = {0, 1, 2, 3, 7, 64, 1000, 4096};
    static constexpr stream_end ends[] = {stream_end::eof, stream_end::eof, stream_end::reset, stream_end::truncated};
    return cutting{pieces[b & 7], ends[(b >> 3) & 3], 1u + (b >> 5)};
  }
};

// The sizes of the pieces a cut hands out, one after the other.
class piece_sizes {
 public:
  explicit piece_sizes(cutting how) : max_(how.max_piece), state_(how.seed * 2654435761u) {}

  // The next piece out of left bytes.
  std::size_t next(std::size_t left) {
    if (max_ == 0) return left;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return std::min<std::size_t>(left, 1 + state_ % max_);
  }

 private:
  std::size_t max_;
  std::uint32_t state_;
};

class memory_stream final : public net::stream {
 public:
  memory_stream(std::string_view bytes, cutting how) : bytes_(bytes), how_(how), pieces_(how) {}

  asio::awaitable<net::io_result> read_some(asio::mutable_buffer buffer) override {
    if (aborted_) co_return net::io_result{asio::error::operation_aborted, 0};
    if (buffer.size() == 0) co_return net::io_result{{}, 0};
    if (next_ == bytes_.size()) co_return net::io_result{end_code(), 0};
    const std::size_t n = std::min(pieces_.next(bytes_.size() - next_), buffer.size());
    std::memcpy(buffer.data(), bytes_.data() + next_, n);
    next_ += n;
    co_return net::io_result{{}, n};
  }

  asio::awaitable<net::io_result> write(asio::const_buffer buffer) override {
    if (aborted_) co_return net::io_result{asio::error::operation_aborted, 0};
    written_.append(static_cast<const char*>(buffer.data()), buffer.size());
    co_return net::io_result{{}, buffer.size()};
  }

  // Every byte not handed out yet counts as arrived.
  bool input_pending() const override { return next_ < bytes_.size(); }
  void abort() override { aborted_ = true; }

  // How many of the bytes have been read.
  std::size_t handed_out() const { return next_; }
  const std::string& written() const { return written_; }
  boost::system::error_code end_code() const {
    switch (how_.end) {
      case stream_end::eof: return asio::error::eof;
      case stream_end::reset: return asio::error::connection_reset;
      case stream_end::truncated: return asio::ssl::error::stream_truncated;
    }
    return asio::error::eof;
  }

 private:
  std::string_view bytes_;
  cutting how_;
  piece_sizes pieces_;
  std::size_t next_ = 0;
  bool aborted_ = false;
  std::string written_;
};

}  // namespace tiwo::fuzz
