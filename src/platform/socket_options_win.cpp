#include "platform/socket_options.hpp"
#include "platform/socket_options_win.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace tiwo::platform {

namespace {

// The separate keep-alive options' names; the toolchain's headers do not
// name them all.
constexpr int keepalive_idle_option = 3;       // TCP_KEEPIDLE, also called TCP_KEEPALIVE
constexpr int keepalive_count_option = 16;     // TCP_KEEPCNT
constexpr int keepalive_interval_option = 17;  // TCP_KEEPINTVL

bool set_tcp_option(SOCKET s, const tcp_option& option) {
  const DWORD value = option.value;
  return ::setsockopt(s, IPPROTO_TCP, option.name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

std::array<tcp_option, 3> keepalive_options(const keepalive& ka) {
  return {tcp_option{keepalive_idle_option, static_cast<unsigned long>(ka.idle.count())},
          tcp_option{keepalive_interval_option, static_cast<unsigned long>(ka.interval.count())},
          tcp_option{keepalive_count_option, static_cast<unsigned long>(ka.count)}};
}

keepalive_control_values keepalive_control(const keepalive& ka) {
  return {static_cast<unsigned long>(std::chrono::milliseconds(ka.idle).count()),
          static_cast<unsigned long>(std::chrono::milliseconds(ka.interval).count())};
}

void set_keepalive_timing(boost::asio::ip::tcp::socket& socket, const keepalive& ka) {
  const SOCKET s = socket.native_handle();
  // Each separately, the number of probes among them, where the system has
  // them; any refusal means a system without them.
  bool all_taken = true;
  for (const auto& option : keepalive_options(ka)) all_taken = all_taken && set_tcp_option(s, option);
  if (all_taken) return;
  // Older systems take idle time and interval together through the keep-alive
  // control, and the number of probes is their own.
  const auto combined = keepalive_control(ka);
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = combined.idle_ms;
  values.keepaliveinterval = combined.interval_ms;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

// OpenSSL's socket calls leave their error where Winsock keeps it, not in errno.
boost::system::error_code last_socket_error() {
  return {::WSAGetLastError(), boost::system::system_category()};
}

void clear_socket_error() { ::WSASetLastError(0); }

// Windows sockets raise no signal on a closed connection.
void no_broken_pipe_signal() {}

}  // namespace tiwo::platform
