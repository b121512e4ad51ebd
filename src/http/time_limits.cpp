#include "http/time_limits.hpp"

#include <chrono>

namespace tiwo::http {

namespace {

// When a limit starts.
enum class starts {
  now,           // a deadline, its length from now
  already,       // the limit that runs goes on
  silence_from_now,  // a length of silence, started over by every byte received
};

struct row {
  waiting what;
  std::chrono::milliseconds profile::*limit;
  starts from;
  std::string_view cause;  // what ran out of time; for connect, the layer below says
  std::string_view limit_name;
};

// The table. The request's limit runs on until its response head is in:
// a server that never reads a request too large for the socket buffers
// fails the hop as one that never answers does.
constexpr row rows[] = {
    {waiting::connect, &profile::connect_timeout, starts::now, {}, "connect"},
    {waiting::socks_handshake, &profile::connect_timeout, starts::now, "socks connect: i/o timeout", "connect"},
    {waiting::tls_handshake, &profile::tls_handshake_timeout, starts::now, "tls: handshake timeout", "TLS handshake"},
    {waiting::tunnel, &profile::connect_tunnel_timeout, starts::now, "proxy CONNECT: timeout", "CONNECT"},
    {waiting::request_write, &profile::response_head_timeout, starts::now, "timeout writing request",
     "response-head"},
    {waiting::response_head, &profile::response_head_timeout, starts::already, "timeout awaiting response head",
     "response-head"},
    {waiting::body, &profile::body_stall_timeout, starts::silence_from_now, "read: no data received for",
     "body stall"},
};

const row& row_of(waiting what) {
  for (const row& r : rows)
    if (r.what == what) return r;
  return rows[0];
}

// A length as a failure names it: whole seconds, else milliseconds.
std::string length_text(std::chrono::milliseconds length) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  return seconds > 0 ? std::to_string(seconds) + " s" : std::to_string(length.count()) + " ms";
}

}  // namespace

void start_limit(net::timekeeper& keeper, waiting what, const profile& p) {
  const row& r = row_of(what);
  switch (r.from) {
    case starts::now:
      keeper.run_until(net::clock::now() + p.*r.limit);
      break;
    case starts::already:
      break;
    case starts::silence_from_now:
      keeper.run_until_silent_for(p.*r.limit);
      break;
  }
}

bool out_of_time(const net::timekeeper& keeper, bool failed) {
  return keeper.expired() || (failed && keeper.left() == net::clock::duration::zero());
}

std::string time_failure(waiting what, const profile& p, std::string_view cause) {
  const row& r = row_of(what);
  std::string text(r.cause.empty() ? cause : r.cause);
  if (r.from == starts::silence_from_now) text.append(" ").append(length_text(std::max(p.*r.limit, std::chrono::milliseconds(1))));
  return text.append(" (").append(r.limit_name).append(" time limit)");
}

}  // namespace tiwo::http
