#pragma once
// Deadlines, the way the time limits of a connection's phases are kept: a
// point in time is handed down to each phase, and a guard runs an action
// (closing the socket at the bottom, which ends the pending operation with
// an error) when that point passes. The caller then asks the guard whether
// it fired and words the failure with past_limit. (The body-stall limit,
// which moves with every byte, is the connection's own: http/connection.cpp.)

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/stream.hpp"

namespace tiwo::net {

using clock = std::chrono::steady_clock;

// The limits of the client profile, as failures name them.
enum class time_limit { connect, tls_handshake, connect_tunnel, response_head, body_stall };

// "<what> (<limit> time limit)": how every limit's failure reads.
std::string past_limit(std::string_view what, time_limit limit);

// Time from now until deadline, never negative.
clock::duration time_left(clock::time_point deadline);

// Runs an action when a deadline passes; destroying the guard disarms it.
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
