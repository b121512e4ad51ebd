/*
 * Turns a gzip-compressed body into a plain one by wrapping one body_reader in another. Each read
 * runs the decompressor over compressed bytes held in a buffer of the wrapper's own, refills that
 * buffer from the inner body when it runs out, and goes round until there is output, the end or a
 * failure. Members that follow one another come out as one continuous body.
 */
#include "http/gzip_body.hpp"

#include <vector>

namespace tiwo::http {

namespace {

// Inflates gzip members from the body below straight into the caller's buffer.
class gzip_reader final : public body_reader {
 public:
  gzip_reader(std::unique_ptr<body_reader> inner, std::unique_ptr<inflater> decoder)
      : inner_(std::move(inner)), inflater_(std::move(decoder)), input_(input_size) {}

  asio::awaitable<body_read> read(asio::mutable_buffer buffer) override {
    if (!inflater_) co_return failed("gzip: cannot start the decompressor");
    for (;;) {
      if (finished_) co_return body_read{0, true, {}};
      if (next_ == end_) {
        if (auto got = co_await refill(); got) co_return std::move(*got);
        if (inner_ended_) {
          // A body that ends between members is complete; one that ends
          // inside a member, or one that never started, is not.
          if (between_members_ || !seen_input_) {
            // Also reached when inner ended before giving any data, which reads as an empty body.
            // Later reads answer from this flag without asking inner again.
            finished_ = true;
            continue;
          }
          co_return failed("unexpected EOF");
        }
        continue;
      }
      // The reset waits until more input is at hand, so between_members_ is still set if the body
      // ends here instead. Bytes after a member are taken as the start of another.
      if (between_members_) {
        inflater_->reset();
        between_members_ = false;
      }
      const auto s = inflater_->run(input_.data() + next_, end_ - next_, static_cast<std::uint8_t*>(buffer.data()),
                                    buffer.size());
      next_ += s.consumed;
      if (s.failure) co_return failed(*s.failure);
      if (s.member_end) between_members_ = true;
      // A step may use up input and yield nothing, as within a header; the loop then goes on
      // instead of returning an empty read.
      if (s.produced > 0) co_return body_read{s.produced, false, {}};
    }
  }

 private:
  static constexpr std::size_t input_size = 64 * 1024;

  static body_read failed(std::string text) { return body_read{0, false, error(std::move(text))}; }

  // Reads more compressed bytes; returns a read result only on failure.
  asio::awaitable<std::optional<body_read>> refill() {
    // Overwrites input_ from its start, so it may run only once next_ has reached end_.
    auto got = co_await inner_->read(asio::buffer(input_));
    if (got.failure) co_return got;
    if (got.end) {
      inner_ended_ = true;
      co_return std::nullopt;
    }
    seen_input_ = true;
    next_ = 0;
    end_ = got.size;
    co_return std::nullopt;
  }

  std::unique_ptr<body_reader> inner_;
  std::unique_ptr<inflater> inflater_;
  std::vector<std::uint8_t> input_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool inner_ended_ = false;
  bool seen_input_ = false;
  bool between_members_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner, std::unique_ptr<inflater> decoder) {
  return std::make_unique<gzip_reader>(std::move(inner), std::move(decoder));
}

std::unique_ptr<body_reader> gzip_body(std::unique_ptr<body_reader> inner) {
  return gzip_body(std::move(inner), make_gzip_inflater());
}

}  // namespace tiwo::http
