#include "platform/socket_options.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace tiwo::platform {

void set_keepalive_timing(boost::asio::ip::tcp::socket& socket, const keepalive& ka) {
  // Idle time and interval go together through the keep-alive control; the
  // number of probes is the system's own.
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
