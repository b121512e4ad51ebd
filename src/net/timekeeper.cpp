#include "net/timekeeper.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tiwo::net {

// What the keeper, its timer's handler and the hooks share. The handler and
// the hooks may outlive the keeper; owner tells them whether it is still there.
struct timekeeper::state {
  timekeeper* owner = nullptr;
  // The running limit: a point in time, or (silence above zero) a length of
  // silence counted from the last byte received.
  clock::time_point deadline = clock::time_point::max();
  std::chrono::milliseconds silence{0};
  clock::time_point last_received{};
  bool expired = false;
  std::uint64_t next_id = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> actions;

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
  arm(deadline);
}

void timekeeper::run_until_silent_for(std::chrono::milliseconds silence) {
  state_->deadline = clock::time_point::max();
  state_->silence = std::max(silence, std::chrono::milliseconds(1));
  state_->last_received = clock::now();
  state_->expired = false;
  arm(state_->end());
}

void timekeeper::stop() {
  state_->deadline = clock::time_point::max();
  state_->silence = std::chrono::milliseconds(0);
  timer_.cancel();
}

clock::duration timekeeper::left() const {
  const auto end = state_->end();
  if (end == clock::time_point::max()) return clock::duration::max();
  const auto now = clock::now();
  return end > now ? end - now : clock::duration::zero();
}

bool timekeeper::expired() const { return state_->expired; }

std::string timekeeper::failure(timed_out what, std::string_view where) const {
  std::string cause;
  std::string_view limit;
  switch (what) {
    case timed_out::lookup:
      cause.append("lookup ").append(where).append(": i/o timeout");
      limit = "connect";
      break;
    case timed_out::dial:
      cause.append("dial tcp ").append(where).append(": i/o timeout");
      limit = "connect";
      break;
    case timed_out::socks_handshake:
      cause = "socks connect: i/o timeout";
      limit = "connect";
      break;
    case timed_out::tls_handshake:
      cause = "tls: handshake timeout";
      limit = "TLS handshake";
      break;
    case timed_out::tunnel:
      cause = "proxy CONNECT: timeout";
      limit = "CONNECT";
      break;
    case timed_out::request_write:
      cause = "timeout writing request";
      limit = "response-head";
      break;
    case timed_out::response_head:
      cause = "timeout awaiting response head";
      limit = "response-head";
      break;
    case timed_out::body: {
      const auto silence = state_->silence;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silence).count();
      cause = "read: no data received for " +
              (seconds > 0 ? std::to_string(seconds) + " s" : std::to_string(silence.count()) + " ms");
      limit = "body stall";
      break;
    }
  }
  return cause.append(" (").append(limit).append(" time limit)");
}

timekeeper::hook timekeeper::on_expiry(std::function<void()> action) {
  const std::uint64_t id = state_->next_id++;
  state_->actions.emplace_back(id, std::move(action));
  return hook(state_, id);
}

void timekeeper::arm(clock::time_point at) {
  timer_.expires_at(at);
  timer_.async_wait([s = state_](const boost::system::error_code& ec) { on_timer(s, ec); });
}

// A wake-up only looks at the running limit: one set or moved since the wait
// began is waited for anew, and one that has passed ends what waits on it.
void timekeeper::on_timer(const std::shared_ptr<state>& s, const boost::system::error_code& ec) {
  if (ec || !s->owner || s->expired) return;
  const auto end = s->end();
  if (end == clock::time_point::max()) return;
  if (clock::now() < end) return s->owner->arm(end);
  s->expired = true;
  // An action may drop its own hook or another one.
  const auto actions = s->actions;
  for (const auto& [id, action] : actions) action();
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
  actions.erase(std::remove_if(actions.begin(), actions.end(), [this](const auto& a) { return a.first == id_; }),
                actions.end());
  state_.reset();
}

void timekeeper::hook::received() const {
  if (state_) state_->last_received = clock::now();
}

}  // namespace tiwo::net
