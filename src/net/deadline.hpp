#pragma once
// Deadlines: a point in time passed down, and a guard that stops the
// operations on a stream when that point passes.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "net/stream.hpp"

namespace tiwo::net {

using clock = std::chrono::steady_clock;

// Time from now until deadline, never negative.
clock::duration time_left(clock::time_point deadline);

// Runs an action (closing a socket, aborting a stream) when a deadline
// passes; destroying the guard disarms it. After the deadline the pending and
// later operations fail, and expired() tells the caller why.
class deadline_guard {
 public:
  deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline,
                 std::function<void()> on_expiry);
  // Aborts target when the deadline passes.
  deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline, stream& target)
      : deadline_guard(executor, deadline, [&target] { target.abort(); }) {}
  deadline_guard(const deadline_guard&) = delete;
  deadline_guard& operator=(const deadline_guard&) = delete;
  ~deadline_guard();

  bool expired() const { return state_->fired; }

 private:
  struct state {
    std::function<void()> on_expiry;
    bool fired = false;
  };
  std::shared_ptr<state> state_;
  asio::steady_timer timer_;
};

}  // namespace tiwo::net
