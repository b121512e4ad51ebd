#pragma once
// TCP options every connection gets. Refusals are ignored: the options make
// a connection better, never possible.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

namespace tiwo::platform {

struct keepalive {
  std::chrono::seconds idle;
  std::chrono::seconds interval;
  int count;
};

// TCP_NODELAY on, and keep-alive with the given timing.
void set_socket_options(boost::asio::ip::tcp::socket& socket, const keepalive& ka);

// Makes a write to a connection the peer has closed fail with an error
// instead of ending the process. Needed wherever a library writes to a socket
// with plain system calls (OpenSSL does). Idempotent.
void no_broken_pipe_signal();

}  // namespace tiwo::platform
