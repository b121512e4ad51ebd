#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "http/inflater.hpp"
#include "http/inflater_gzip_header.hpp"

namespace tiwo::http {

namespace {

// The gzip framing (header and trailer) is read here, with zlib's rules and
// words: ISA-L's own reading of it lets reserved header flags through and
// refuses a valid header CRC when the header arrives in pieces. ISA-L
// decodes the deflate data alone. There it differs from zlib in one way:
// a block whose Huffman codes leave part of their code space unused
// ("incomplete") is refused by zlib at its header, while ISA-L decodes it as
// long as the data never uses the missing codes. Catching that would mean
// decoding every block a second time, as ISA-L does not say where blocks
// begin; the trailer's CRC and length still hold the output to what the
// sender compressed.

// ISA-L's words for what it finds wrong in deflate data.
const char* reason(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "gzip: invalid block type";
    case ISAL_INVALID_SYMBOL: return "gzip: invalid code";
    case ISAL_INVALID_LOOKBACK: return "gzip: invalid distance too far back";
    default: return "gzip: invalid compressed data";
  }
}

std::uint32_t little_endian(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

class isal_inflater final : public inflater {
 public:
  isal_inflater() { reset(); }

  void reset() override {
    header_.reset();
    stage_ = stage::header;
    trailer_size_ = 0;
  }

  step run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) override {
    step s;
    for (;;) {
      switch (stage_) {
        case stage::header: {
          const auto p = header_.read(in + s.consumed, in_size - s.consumed);
          s.consumed += p.consumed;
          if (p.failure) {
            s.failure = p.failure;
            return s;
          }
          if (!p.done) return s;
          isal_inflate_init(&state_);
          // Raw deflate, its CRC-32 kept; the trailer is checked below.
          state_.crc_flag = ISAL_GZIP_NO_HDR;
          stage_ = stage::deflate;
          continue;
        }
        case stage::deflate: {
          const std::size_t in_left = in_size - s.consumed;
          state_.next_in = const_cast<std::uint8_t*>(in + s.consumed);
          state_.avail_in = static_cast<std::uint32_t>(in_left);
          state_.next_out = out;
          state_.avail_out = static_cast<std::uint32_t>(out_size);
          const int rc = isal_inflate(&state_);
          // On some errors ISA-L hands back more input than it was given
          // (avail_in wraps to 2^32-1).
          s.consumed += in_left - std::min<std::size_t>(state_.avail_in, in_left);
          s.produced = out_size - state_.avail_out;
          if (rc < 0) {
            s.failure = reason(rc);
            return s;
          }
          if (state_.block_state != ISAL_BLOCK_FINISH) return s;
          take_read_ahead();
          stage_ = stage::trailer;
          continue;
        }
        case stage::trailer: {
          while (trailer_size_ < sizeof trailer_ && s.consumed < in_size) trailer_[trailer_size_++] = in[s.consumed++];
          if (auto fault = check_trailer()) {
            s.failure = fault;
            return s;
          }
          if (trailer_size_ < sizeof trailer_) return s;
          stage_ = stage::finished;
          s.member_end = true;
          return s;
        }
        case stage::finished:
          return s;
      }
    }
  }

 private:
  enum class stage { header, deflate, trailer, finished };

  // ISA-L reads ahead up to 8 bytes past the deflate data's last bit, all
  // of them within the 8-byte trailer: they start it.
  void take_read_ahead() {
    std::uint64_t bits = state_.read_in >> (state_.read_in_length % 8);
    for (int n = state_.read_in_length / 8; n > 0 && trailer_size_ < sizeof trailer_; --n, bits >>= 8)
      trailer_[trailer_size_++] = static_cast<std::uint8_t>(bits & 0xff);
    state_.read_in = 0;
    state_.read_in_length = 0;
  }

  // The trailer's CRC-32 of the data, then its length modulo 2^32, each
  // judged as soon as it is in, as zlib does.
  std::optional<std::string> check_trailer() const {
    if (trailer_size_ >= 4 && little_endian(trailer_) != state_.crc) return "gzip: incorrect data check";
    if (trailer_size_ == 8 && little_endian(trailer_ + 4) != state_.total_out) return "gzip: incorrect length check";
    return std::nullopt;
  }

  gzip_header_reader header_;
  inflate_state state_{};
  stage stage_ = stage::header;
  std::uint8_t trailer_[8] = {};
  std::size_t trailer_size_ = 0;
};

}  // namespace

std::unique_ptr<inflater> make_isal_inflater() { return std::make_unique<isal_inflater>(); }

}  // namespace tiwo::http
