/*
 * Decodes gzip members through zlib, which reads header, deflate data and trailer itself. Each run
 * hands zlib one pair of buffers and turns its counters and return code into a step, while z_
 * carries the state from run to run until reset.
 */
#include <zlib.h>

#include "http/inflater.hpp"

namespace tiwo::http {

namespace {

class zlib_inflater final : public inflater {
 public:
  zlib_inflater() {
    // windowBits 15 + 16: gzip framing only, with its checksum.
    ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  }
  ~zlib_inflater() override {
    if (ready_) inflateEnd(&z_);
  }
  bool ready() const { return ready_; }

  void reset() override { inflateReset(&z_); }

  step run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size) override {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(in_size);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(out_size);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    step s;
    // zlib counts avail_in down: 100 bytes given and 30 left means 70 consumed.
    s.consumed = in_size - z_.avail_in;
    s.produced = out_size - z_.avail_out;
    // Z_BUF_ERROR means no progress with these buffers, which more input or room cures.
    if (rc == Z_STREAM_END) {
      s.member_end = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.failure = std::string("gzip: ") + (z_.msg ? z_.msg : "invalid compressed data");
    }
    return s;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<inflater> make_zlib_inflater() {
  auto made = std::make_unique<zlib_inflater>();
  if (!made->ready()) return nullptr;
  return made;
}

}  // namespace tiwo::http
