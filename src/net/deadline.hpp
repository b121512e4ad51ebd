#pragma once
// Deadlines, the one way every time limit of the program is kept: a point in
// time is handed down to each phase of a connection, and a guard runs an
// action (closing the socket at the bottom, which ends the pending operation
// with an error) when that point passes. The caller then asks the guard
// whether it fired and words the failure with past_limit.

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
// A stall guard's deadline moves: it passes only once no progress has been
// reported for the given time.
class deadline_guard {
 public:
  deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline,
                 std::function<void()> on_expiry);
  // Aborts target when the deadline passes.
  deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline, stream& target)
      : deadline_guard(executor, deadline, [&target] { target.abort(); }) {}
  // Aborts target once no progress was reported for idle.
  static std::unique_ptr<deadline_guard> stall(const asio::any_io_executor& executor, clock::duration idle,
                                               stream& target);
  deadline_guard(const deadline_guard&) = delete;
  deadline_guard& operator=(const deadline_guard&) = delete;
  ~deadline_guard();

  // Moves a stall guard's deadline to idle from now.
  void progress() { state_->last_progress = clock::now(); }
  bool expired() const { return state_->fired; }

 private:
  struct state {
    std::function<void()> on_expiry;
    bool fired = false;
    clock::duration idle{};  // zero for a fixed deadline
    clock::time_point last_progress;
  };
  static void arm(const std::shared_ptr<state>& s, asio::steady_timer& timer);

  std::shared_ptr<state> state_;
  asio::steady_timer timer_;
};

}  // namespace tiwo::net
