#include "net/deadline.hpp"

namespace tiwo::net {

clock::duration time_left(clock::time_point deadline) {
  const auto now = clock::now();
  return deadline > now ? deadline - now : clock::duration::zero();
}

deadline_guard::deadline_guard(const asio::any_io_executor& executor, clock::time_point deadline,
                               std::function<void()> on_expiry)
    : state_(std::make_shared<state>(state{std::move(on_expiry)})), timer_(executor, deadline) {
  timer_.async_wait([s = state_](const boost::system::error_code& ec) {
    if (ec || !s->on_expiry) return;
    s->fired = true;
    s->on_expiry();
  });
}

deadline_guard::~deadline_guard() {
  // The handler may still run later with operation_aborted; it only sees the
  // shared state, whose action is gone by then.
  state_->on_expiry = nullptr;
  timer_.cancel();
}

}  // namespace tiwo::net
