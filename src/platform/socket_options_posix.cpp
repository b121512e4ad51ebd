/*
 * Sets the keep-alive timing of a TCP socket, carries a library's socket errors through errno, and
 * ignores SIGPIPE for the whole process.
 */
#include "platform/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace tiwo::platform {

void set_keepalive_timing(boost::asio::ip::tcp::socket& socket, const keepalive& ka) {
  const int fd = socket.native_handle();
  // These options take whole seconds as an int: 30s is passed as 30.
  const int idle = static_cast<int>(ka.idle.count());
  const int interval = static_cast<int>(ka.interval.count());
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &ka.count, sizeof ka.count);
}

// Must run before another call on this thread overwrites errno.
boost::system::error_code last_socket_error() { return {errno, boost::system::system_category()}; }

void clear_socket_error() { errno = 0; }

void no_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace tiwo::platform
