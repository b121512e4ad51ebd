#pragma once
// The one owner of a connection's time. A connection goes through phases
// (the connect, a TLS handshake, a SOCKS5 handshake or a CONNECT tunnel, the
// request and its response head, the body), each under one limit of the
// profile: a deadline, or for a body a length of silence from the network.
// The keeper holds the limit that runs now, and every step asks it what is
// left. When the limit passes, it ends what waits on it at once: it closes
// the connection's socket, which ends every pending operation on every
// system, a send the system has already taken on included (a cancel does
// not end such a send on Windows). The failure that a passed limit causes
// is worded here, and only here.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tiwo::net {

namespace asio = boost::asio;

using clock = std::chrono::steady_clock;

// What was waiting when a limit passed. Each reads one way, naming the
// limit of the profile it ran under.
enum class timed_out {
  lookup,           // name resolution, under the connect limit
  dial,             // a TCP connect try, under the connect limit
  socks_handshake,  // SOCKS5 with the proxy, under the connect limit
  tls_handshake,    // a TLS handshake, certificate check included
  tunnel,           // CONNECT with an HTTP or HTTPS proxy
  request_write,    // the request, under the response-head limit
  response_head,    // the response head, under its limit
  body,             // silence while a body (or a redirect's) is read
};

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
  // No limit: a kept connection waits for its next request.
  void stop();

  // What is left of the running limit, never negative; the longest wait
  // when none runs.
  clock::duration left() const;
  // Whether the running limit has passed and ended what waited on it.
  bool expired() const;
  // The failure of what waited, where it names a place (a host, an address).
  std::string failure(timed_out what, std::string_view where = {}) const;

  // Runs action when the running limit passes, for as long as the hook
  // lives (which may be longer than the keeper: it then does nothing).
  hook on_expiry(std::function<void()> action);

 private:
  struct state;
  void arm(clock::time_point at);
  static void on_timer(const std::shared_ptr<state>& s, const boost::system::error_code& ec);

  std::shared_ptr<state> state_;
  asio::steady_timer timer_;
};

// What a keeper ends when its limit passes, and the way bytes that arrive
// at the socket reach it. Dropping the hook unregisters the action.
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
