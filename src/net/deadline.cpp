/*
 * Arms a timer when a guard is built and shares a small state with the timer's handler, so either
 * may outlive the other; past_limit then words the failure for the caller.
 */
#include "net/deadline.hpp"

namespace tiwo::net {

std::string past_limit(std::string_view what, time_limit limit) {
  std::string_view name;
  switch (limit) {
    case time_limit::connect: name = "connect"; break;
    case time_limit::tls_handshake: name = "TLS handshake"; break;
    case time_limit::connect_tunnel: name = "CONNECT"; break;
    case time_limit::response_head: name = "response-head"; break;
    case time_limit::body_stall: name = "body stall"; break;
  }
  std::string out(what);
  out.append(" (").append(name).append(" time limit)");
  return out;
}

clock::duration time_left(clock::time_point deadline) {
  const auto now = clock::now();
  return deadline > now ? deadline - now : clock::duration::zero();
}

deadline_guard::deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline,
                               std::function<void()> on_expiry)
    : state_(std::make_shared<state>()), timer_(executor, deadline) {
  state_->on_expiry = std::move(on_expiry);
  // The handler holds the state, not the guard: it may run after the guard
  // is gone (with operation_aborted), and then finds no action.
  timer_.async_wait([s = state_](const boost::system::error_code& ec) {
    if (ec || !s->on_expiry) return;
    // Set before the action runs, so code the action sets off already sees expired() as true.
    s->fired = true;
    s->on_expiry();
  });
}

deadline_guard::~deadline_guard() {
  // Needed besides the cancel: a handler already queued when the timer expired still arrives
  // without an error, and only the emptied action stops it.
  state_->on_expiry = nullptr;
  timer_.cancel();
}

}  // namespace tiwo::net
