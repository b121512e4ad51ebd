#pragma once
// The clock of one connection: it closes the connection's socket at a point
// in time. The layer above sets the point (a deadline, or a length of silence
// from the network, counted from the last byte received) and asks what is
// left; which limit that is, and how its failure reads, is that layer's.
// When the point passes, the clock ends what waits at once: it closes the
// socket, which ends every pending operation on every system, a send the
// system has already taken on included (a cancel does not end such a send on
// Windows). One clock also serves the points a connection's set-up keeps
// below its limit (a connect try's share, a head start), so that no second
// timer runs beside it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tiwo::net {

namespace asio = boost::asio;

using clock = std::chrono::steady_clock;

class timekeeper {
 public:
  class hook;

  explicit timekeeper(const asio::any_io_executor& executor);
  timekeeper(const timekeeper&) = delete;
  timekeeper& operator=(const timekeeper&) = delete;
  // Nothing is ended after this, whatever hooks are left.
  ~timekeeper();

  // The limit from now on: a point in time.
  void run_until(clock::time_point deadline);
  // The limit from now on: silence. It passes once no byte has arrived from
  // the network for that long.
  void run_until_silent_for(std::chrono::milliseconds silence);
  // No limit: the connection lies idle until it is used again.
  void stop();

  // What is left of the running limit, never negative; the longest wait
  // when none runs.
  clock::duration left() const;
  // Whether the running limit has passed and ended what waited on it.
  bool expired() const;

  // Runs action when the running limit passes, for as long as the hook
  // lives (which may be longer than the clock: it then does nothing).
  hook on_expiry(std::function<void()> action);
  // Runs action once at a point of its own, or when the running limit
  // passes if that comes first, for as long as the hook lives.
  hook at(clock::time_point when, std::function<void()> action);

 private:
  struct state;
  void arm();
  static void on_timer(const std::shared_ptr<state>& s, const boost::system::error_code& ec);

  std::shared_ptr<state> state_;
  asio::steady_timer timer_;
};

// What the clock ends when a point passes, and the way bytes that arrive at
// the socket reach it. Dropping the hook unregisters the action.
class timekeeper::hook {
 public:
  hook() = default;
  hook(hook&& other) noexcept;
  hook& operator=(hook&& other) noexcept;
  hook(const hook&) = delete;
  hook& operator=(const hook&) = delete;
  ~hook();

  // Bytes arrived from the network: a limit of silence starts over.
  void received() const;

 private:
  friend class timekeeper;
  hook(std::shared_ptr<state> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
  void release() noexcept;

  std::shared_ptr<state> state_;
  std::uint64_t id_ = 0;
};

}  // namespace tiwo::net
