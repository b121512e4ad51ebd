#pragma once
// The fixed client profile: every value that shapes how the client behaves
// towards servers, proxies and the user, in one place. main uses it as it
// is; tests pass a copy with shortened durations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tiwo {

using namespace std::chrono_literals;

struct profile {
  // Attempt loop.
  int attempts = 3;
  // Pause after every failed attempt, the last one included.
  std::chrono::milliseconds pause_after_failure = 2s;

  // What the program calls itself to servers.
  std::string_view user_agent = "veltara-installer/1.0";
  // The body is staged beside the output under this suffix.
  std::string_view staging_suffix = ".part";
  // The one buffer the body streams through.
  std::size_t body_buffer_size = 256 * 1024;
  // What one receive of TLS records may take in at most (read-ahead).
  std::size_t tls_read_buffer_size = 128 * 1024;

  // Connection set-up: one deadline for resolution and every connect try.
  std::chrono::milliseconds connect_timeout = 30s;
  // Head start of the first address family before the other one joins.
  std::chrono::milliseconds family_stagger = 300ms;
  // Least time one connect try gets out of the time left.
  std::chrono::milliseconds min_connect_try = 2s;
  // TCP keep-alive: first probe after idle, then every interval, dropped after count misses.
  std::chrono::seconds keepalive_idle = 30s;
  std::chrono::seconds keepalive_interval = 15s;
  int keepalive_count = 9;

  // TLS handshake, certificate verification included.
  std::chrono::milliseconds tls_handshake_timeout = 30s;
  // CONNECT exchange with an HTTP or HTTPS proxy.
  std::chrono::milliseconds connect_tunnel_timeout = 60s;
  // From the start of writing the request until the response head has arrived.
  std::chrono::milliseconds response_head_timeout = 90s;
  // Once the head is there, a body (or a redirect's body being drained) may
  // take as long as it takes, but the network may not stay silent this long:
  // any byte that arrives at the socket counts, TLS records not yet whole
  // included. A peer that is gone is found sooner by TCP keep-alive.
  std::chrono::milliseconds body_stall_timeout = 15min;

  // Requests per attempt, the first one and every redirect hop.
  int max_requests = 10;
  // Informational (1xx) responses skipped before the final one.
  int max_informational = 5;
  // Largest response head accepted.
  std::size_t max_head_bytes = 10 * 1024 * 1024;
  // Largest head accepted from a proxy in answer to CONNECT.
  std::size_t max_connect_head = 64 * 1024;
  // Body bytes read and dropped from a redirect before following it.
  std::size_t redirect_drain_bytes = 2048;
};

}  // namespace tiwo
