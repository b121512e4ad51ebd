#include "platform/socket_options.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace tiwo::platform {

namespace {

// The separate keep-alive options of Windows 10 1709 and later, in seconds
// and probes; the toolchain's headers do not name them all.
constexpr int keepalive_idle_option = 3;       // TCP_KEEPIDLE, also called TCP_KEEPALIVE
constexpr int keepalive_count_option = 16;     // TCP_KEEPCNT
constexpr int keepalive_interval_option = 17;  // TCP_KEEPINTVL

bool set_tcp_option(SOCKET s, int option, DWORD value) {
  return ::setsockopt(s, IPPROTO_TCP, option, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

void set_keepalive_timing(boost::asio::ip::tcp::socket& socket, const keepalive& ka) {
  const SOCKET s = socket.native_handle();
  // Each separately, the number of probes among them, where the system has them.
  if (set_tcp_option(s, keepalive_idle_option, static_cast<DWORD>(ka.idle.count())) &&
      set_tcp_option(s, keepalive_interval_option, static_cast<DWORD>(ka.interval.count())) &&
      set_tcp_option(s, keepalive_count_option, static_cast<DWORD>(ka.count)))
    return;
  // Older systems take idle time and interval together through the keep-alive
  // control, and the number of probes is their own.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(ka.idle).count());
  values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(ka.interval).count());
  DWORD returned = 0;
  ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
}

// OpenSSL's socket calls leave their error where Winsock keeps it, not in errno.
boost::system::error_code last_socket_error() {
  return {::WSAGetLastError(), boost::system::system_category()};
}

void clear_socket_error() { ::WSASetLastError(0); }

// Windows sockets raise no signal on a closed connection.
void no_broken_pipe_signal() {}

}  // namespace tiwo::platform
