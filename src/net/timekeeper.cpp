#include "net/timekeeper.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tiwo::net {

namespace {
// An action's point when it waits for the running limit.
constexpr clock::time_point at_the_limit = clock::time_point::max();
}  // namespace

// What the clock, its timer's handler and the hooks share. The handler and
// the hooks may outlive the clock; owner tells them whether it is still there.
struct timekeeper::state {
  struct action {
    std::uint64_t id;
    clock::time_point when;  // at_the_limit, or a point of its own (run once)
    std::function<void()> run;
  };

  timekeeper* owner = nullptr;
  // The running limit: a point in time, or (silence above zero) a length of
  // silence counted from the last byte received.
  clock::time_point deadline = clock::time_point::max();
  std::chrono::milliseconds silence{0};
  clock::time_point last_received{};
  bool expired = false;
  std::uint64_t next_id = 1;
  std::vector<action> actions;

  clock::time_point end() const { return silence.count() > 0 ? last_received + silence : deadline; }
};

timekeeper::timekeeper(const asio::any_io_executor& executor)
    : state_(std::make_shared<state>()), timer_(executor) {
  state_->owner = this;
}

timekeeper::~timekeeper() {
  state_->owner = nullptr;
  state_->actions.clear();
  timer_.cancel();
}

void timekeeper::run_until(clock::time_point deadline) {
  state_->deadline = deadline;
  state_->silence = std::chrono::milliseconds(0);
  state_->expired = false;
  arm();
}

void timekeeper::run_until_silent_for(std::chrono::milliseconds silence) {
  state_->deadline = clock::time_point::max();
  state_->silence = std::max(silence, std::chrono::milliseconds(1));
  state_->last_received = clock::now();
  state_->expired = false;
  arm();
}

void timekeeper::stop() {
  state_->deadline = clock::time_point::max();
  state_->silence = std::chrono::milliseconds(0);
  arm();
}

clock::duration timekeeper::left() const {
  const auto end = state_->end();
  if (end == clock::time_point::max()) return clock::duration::max();
  const auto now = clock::now();
  return end > now ? end - now : clock::duration::zero();
}

bool timekeeper::expired() const { return state_->expired; }

timekeeper::hook timekeeper::on_expiry(std::function<void()> action) {
  const std::uint64_t id = state_->next_id++;
  state_->actions.push_back({id, at_the_limit, std::move(action)});
  return hook(state_, id);
}

timekeeper::hook timekeeper::at(clock::time_point when, std::function<void()> action) {
  const std::uint64_t id = state_->next_id++;
  state_->actions.push_back({id, std::min(when, at_the_limit - clock::duration(1)), std::move(action)});
  arm();
  return hook(state_, id);
}

// One wait, for whichever comes first: the running limit or a point of its own.
void timekeeper::arm() {
  clock::time_point next = state_->expired ? clock::time_point::max() : state_->end();
  for (const auto& a : state_->actions)
    if (a.when != at_the_limit) next = std::min(next, a.when);
  if (next == clock::time_point::max()) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(next);
  timer_.async_wait([s = state_](const boost::system::error_code& ec) { on_timer(s, ec); });
}

// A wake-up only looks at what is due now: a limit set or moved since the
// wait began is waited for anew. The points of their own that have come, and
// all of them once the limit has passed, run once; then what waits on the limit.
void timekeeper::on_timer(const std::shared_ptr<state>& s, const boost::system::error_code& ec) {
  if (ec || !s->owner) return;
  const auto now = clock::now();
  const auto end = s->end();
  const bool limit_passed = !s->expired && end != clock::time_point::max() && now >= end;
  std::vector<std::function<void()>> due;
  auto& actions = s->actions;
  for (auto it = actions.begin(); it != actions.end();) {
    if (it->when != at_the_limit && (it->when <= now || limit_passed)) {
      due.push_back(std::move(it->run));
      it = actions.erase(it);
    } else {
      ++it;
    }
  }
  if (limit_passed) {
    s->expired = true;
    for (const auto& a : actions) due.push_back(a.run);
  }
  // An action may drop its own hook or another one.
  for (const auto& action : due) action();
  if (s->owner) s->owner->arm();
}

timekeeper::hook::hook(hook&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

timekeeper::hook& timekeeper::hook::operator=(hook&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

timekeeper::hook::~hook() { release(); }

void timekeeper::hook::release() noexcept {
  if (!state_) return;
  auto& actions = state_->actions;
  actions.erase(std::remove_if(actions.begin(), actions.end(), [this](const auto& a) { return a.id == id_; }),
                actions.end());
  state_.reset();
}

void timekeeper::hook::received() const {
  if (state_) state_->last_received = clock::now();
}

}  // namespace tiwo::net
