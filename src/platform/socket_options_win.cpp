#include "platform/socket_options.hpp"

#include <winsock2.h>
#include <mstcpip.h>

namespace tiwo::platform {

void set_socket_options(boost::asio::ip::tcp::socket& socket, const keepalive& ka) {
  const SOCKET s = socket.native_handle();
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // Idle time and interval go together through the keep-alive control; the
  // number of probes is the system's own.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(ka.idle).count());
  values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(ka.interval).count());
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

// Windows sockets raise no signal on a closed connection.
void no_broken_pipe_signal() {}

}  // namespace tiwo::platform
