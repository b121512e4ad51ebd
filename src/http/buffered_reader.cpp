#include "http/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

namespace tiwo::http {

namespace {
// What one fill reads at most, and the buffer a reader keeps between heads.
constexpr std::size_t fill_size = 64 * 1024;
}  // namespace

void buffered_reader::consume(std::size_t n) {
  begin_ += n;
  // A large head grew the buffer; the body and later heads need no more than usual.
  if (begin_ == end_ && capacity_ > 2 * fill_size) {
    buffer_.reset();
    capacity_ = begin_ = end_ = 0;
  }
}

asio::awaitable<net::io_result> buffered_reader::fill(std::size_t at_most) {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && capacity_ - end_ < fill_size) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t want = std::min(at_most, fill_size);
  if (capacity_ - end_ < want) {
    // Grows only for a head larger than what is held; the head limit bounds it.
    const std::size_t grown =
        std::min(std::max(capacity_ * 2, end_ + fill_size), end_ + std::max(at_most, fill_size));
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (end_ > 0) std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  const std::size_t room = std::min(capacity_ - end_, at_most);
  auto [ec, n] = co_await stream_->read_some(asio::buffer(buffer_.get() + end_, room));
  end_ += n;
  co_return net::io_result{ec, n};
}

asio::awaitable<net::io_result> buffered_reader::read_some(asio::mutable_buffer buffer) {
  if (begin_ < end_) {
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.get() + begin_, n);
    consume(n);
    co_return net::io_result{{}, n};
  }
  co_return co_await stream_->read_some(buffer);
}

std::string buffered_reader::read_failure(const boost::system::error_code& ec) const {
  if (keeper_ && keeper_->expired()) return limit_failure_;
  return "read: " + ec.message();
}

}  // namespace tiwo::http
