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
  } else if (begin_ > 0 && buffer_.size() - end_ < fill_size) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.size() - end_ < fill_size) buffer_.resize(end_ + fill_size);
  auto [ec, n] = co_await stream_->read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_));
  end_ += n;
  co_return net::io_result{ec, n};
}

asio::awaitable<net::io_result> connection::read_some(asio::mutable_buffer buffer) {
  if (begin_ < end_) {
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.data() + begin_, n);
    begin_ += n;
    co_return net::io_result{{}, n};
  }
  co_return co_await stream_->read_some(buffer);
}

}  // namespace tiwo::http
