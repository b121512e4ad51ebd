#include "http/connection.hpp"

#include <algorithm>
#include <cstring>

namespace tiwo::http {

namespace {
// How much one fill reads at most.
constexpr std::size_t fill_size = 64 * 1024;
}

asio::awaitable<net::io_result> connection::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (begin_ > 0 && capacity_ - end_ < fill_size) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ < fill_size) {
    // Grows only for a head larger than what is held; the head limit bounds it.
    const std::size_t grown = std::max(capacity_ * 2, end_ + fill_size);
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (end_ > 0) std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  auto [ec, n] = co_await stream_->read_some(asio::buffer(buffer_.get() + end_, capacity_ - end_));
  end_ += n;
  co_return net::io_result{ec, n};
}

asio::awaitable<net::io_result> connection::read_some(asio::mutable_buffer buffer) {
  if (begin_ < end_) {
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.get() + begin_, n);
    begin_ += n;
    co_return net::io_result{{}, n};
  }
  co_return co_await stream_->read_some(buffer);
}

}  // namespace tiwo::http
