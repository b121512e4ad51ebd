#include <zlib.h>

#include <vector>

#include "http/body.hpp"

namespace tiwo::http {

namespace {

// Inflates gzip members from the body below straight into the caller's buffer.
class gzip_reader final : public body_reader {
 public:
  explicit gzip_reader(std::unique_ptr<body_reader> inner) : inner_(std::move(inner)), input_(input_size) {
    // windowBits 15 + 16: gzip framing only, with its checksum.
    ready_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  }
  ~gzip_reader() override {
    if (ready_) inflateEnd(&z_);
  }

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (!ready_) co_return failed("gzip: cannot start the decompressor");
    for (;;) {
      if (finished_) co_return body_read{0, true, {}};
      if (z_.avail_in == 0) {
        if (auto got = co_await refill(); got) co_return std::move(*got);
        if (inner_ended_) {
          // A body that ends between members is complete; one that ends
          // inside a member, or one that never started, is not.
          if (between_members_ || !seen_input_) {
            finished_ = true;
            continue;
          }
          co_return failed("unexpected EOF");
        }
        continue;
      }
      if (between_members_) {
        inflateReset(&z_);
        between_members_ = false;
      }
      z_.next_out = static_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(buffer.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = buffer.size() - z_.avail_out;
      if (rc == Z_STREAM_END) {
        between_members_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        co_return failed(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid compressed data"));
      }
      if (produced > 0) co_return body_read{produced, false, {}};
    }
  }

 private:
  static constexpr std::size_t input_size = 64 * 1024;

  static body_read failed(std::string text) { return body_read{0, false, error(std::move(text))}; }

  // Reads more compressed bytes; returns a read result only on failure.
  asio::awaitable<std::optional<body_read>> refill() {
    auto got = co_await inner_->read(asio::buffer(input_));
    if (got.failure) co_return got;
    if (got.end) {
      inner_ended_ = true;
      co_return std::nullopt;
    }
    seen_input_ = true;
    z_.next_in = input_.data();
    z_.avail_in = static_cast<uInt>(got.size);
    co_return std::nullopt;
  }

  std::unique_ptr<body_reader> inner_;
  std::vector<Bytef> input_;
  z_stream z_{};
  bool ready_ = false;
  bool inner_ended_ = false;
  bool seen_input_ = false;
  bool between_members_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner) {
  return std::make_unique<gzip_reader>(std::move(inner));
}

}  // namespace tiwo::http
