#include <isa-l/igzip_lib.h>

#include <algorithm>

#include "http/inflater.hpp"

namespace tiwo::http {

namespace {

const char* reason(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "gzip: invalid block type";
    case ISAL_INVALID_SYMBOL: return "gzip: invalid code";
    case ISAL_INVALID_LOOKBACK: return "gzip: invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "gzip: invalid header";
    case ISAL_UNSUPPORTED_METHOD: return "gzip: unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "gzip: incorrect data check";
    default: return "gzip: invalid compressed data";
  }
}

class isal_inflater final : public inflater {
 public:
  isal_inflater() { reset(); }

  void reset() override {
    isal_inflate_init(&state_);
    // Parse the gzip header, and check the trailer's CRC and length.
    state_.crc_flag = ISAL_GZIP;
  }

  step run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) override {
    state_.next_in = const_cast<std::uint8_t*>(in);
    state_.avail_in = static_cast<std::uint32_t>(in_size);
    state_.next_out = out;
    state_.avail_out = static_cast<std::uint32_t>(out_size);
    const int rc = isal_inflate(&state_);
    step s;
    // On some errors ISA-L hands back more input than it was given (avail_in wraps to 2^32-1).
    s.consumed = in_size - std::min<std::size_t>(state_.avail_in, in_size);
    s.produced = out_size - state_.avail_out;
    if (rc < 0) {
      s.failure = reason(rc);
    } else if (state_.block_state == ISAL_BLOCK_FINISH) {
      s.member_end = true;
    }
    return s;
  }

 private:
  inflate_state state_{};
};

}  // namespace

std::unique_ptr<inflater> make_gzip_inflater() { return std::make_unique<isal_inflater>(); }

}  // namespace tiwo::http
