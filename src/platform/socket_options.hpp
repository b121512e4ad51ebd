#pragma once
// What sockets need from each system beyond what Asio names: the keep-alive
// timing, the error of a failed socket call made by a library, and the
// broken-pipe signal.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace tiwo::platform {

struct keepalive {
  std::chrono::seconds idle;
  std::chrono::seconds interval;
  int count;
};

// Sets when keep-alive probes start and how often they go; keep-alive itself
// is switched on through Asio. A refusal is ignored: the timing makes a
// connection better, never possible.
void set_keepalive_timing(boost::asio::ip::tcp::socket& socket, const keepalive& ka);

// The error of the last socket call that failed on this thread, made by a
// library with plain system calls (OpenSSL's socket reads and writes):
// errno here, the Winsock error on Windows.
boost::system::error_code last_socket_error();
// Clears it before such a call, so that a failure without an error of its
// own (the end of the stream) is not taken for an older call's error.
void clear_socket_error();

// Makes a write to a connection the peer has closed fail with an error
// instead of ending the process (OpenSSL writes to the socket with plain
// system calls). Called once at start-up.
void no_broken_pipe_signal();

}  // namespace tiwo::platform
