#include "http/connection.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/steady_timer.hpp>

#include "net/deadline.hpp"

namespace tiwo::http {

namespace {
// What one fill reads at most, and the buffer a connection keeps between heads.
constexpr std::size_t fill_size = 64 * 1024;
}  // namespace

// A read only moves the time of the last progress; the timer looks at it
// when it fires, and waits again for what is left of the limit.
struct connection::stall_watch {
  stall_watch(const asio::any_io_executor& executor, std::chrono::milliseconds idle, net::stream& stream)
      : timer(executor), limit(idle), target(&stream), last_progress(net::clock::now()) {}

  asio::steady_timer timer;
  std::chrono::milliseconds limit;
  net::stream* target;  // cleared when the watch stops
  net::clock::time_point last_progress;
  bool fired = false;

  static void arm(const std::shared_ptr<stall_watch>& w) {
    w->timer.expires_at(w->last_progress + w->limit);
    w->timer.async_wait([w](const boost::system::error_code& ec) {
      if (ec || !w->target) return;
      if (w->last_progress + w->limit > net::clock::now()) return arm(w);
      w->fired = true;
      w->target->abort();
    });
  }
};

void connection::consume(std::size_t n) {
  begin_ += n;
  // A large head grew the buffer; the body and later heads need no more than usual.
  if (begin_ == end_ && capacity_ > 2 * fill_size) {
    buffer_.reset();
    capacity_ = begin_ = end_ = 0;
  }
}

asio::awaitable<net::io_result> connection::fill(std::size_t at_most) {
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
  if (n > 0 && stall_) stall_->last_progress = net::clock::now();
  co_return net::io_result{ec, n};
}

asio::awaitable<net::io_result> connection::read_some(asio::mutable_buffer buffer) {
  if (begin_ < end_) {
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.get() + begin_, n);
    consume(n);
    co_return net::io_result{{}, n};
  }
  auto [ec, n] = co_await stream_->read_some(buffer);
  if (n > 0 && stall_) stall_->last_progress = net::clock::now();
  co_return net::io_result{ec, n};
}

void connection::watch_for_stalls(const asio::any_io_executor& executor, std::chrono::milliseconds limit) {
  stop_watching();
  stall_ = std::make_shared<stall_watch>(executor, limit, *stream_);
  stall_watch::arm(stall_);
}

void connection::stop_watching() {
  if (!stall_) return;
  stall_->target = nullptr;
  stall_->timer.cancel();
  stall_.reset();
}

std::string connection::read_failure(const boost::system::error_code& ec) const {
  if (stall_ && stall_->fired) {
    const auto limit = stall_->limit;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    const std::string waited = seconds > 0 ? std::to_string(seconds) + " s" : std::to_string(limit.count()) + " ms";
    return net::past_limit("read: no data received for " + waited, net::time_limit::body_stall);
  }
  return "read: " + ec.message();
}

}  // namespace tiwo::http
