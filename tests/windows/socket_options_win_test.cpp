// Keep-alive timing on a real Windows socket: idle time, interval and the
// number of probes, read back from the system.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "platform/socket_options.hpp"

namespace tiwo::platform {
namespace {

using namespace std::chrono_literals;

// The system's names: TCP_KEEPIDLE (TCP_KEEPALIVE), TCP_KEEPCNT, TCP_KEEPINTVL.
constexpr int idle_option = 3, count_option = 16, interval_option = 17;

DWORD tcp_option(SOCKET s, int option) {
  DWORD value = 0;
  int size = sizeof value;
  if (::getsockopt(s, IPPROTO_TCP, option, reinterpret_cast<char*>(&value), &size) != 0) return 0xffffffff;
  return value;
}

// Values unlike any system's defaults, so that each one read back was set.
TEST(socket_options_win, keepalive_sets_idle_time_interval_and_probe_count) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::keep_alive(true));
  set_keepalive_timing(socket, {31s, 17s, 4});
  const SOCKET s = socket.native_handle();
  EXPECT_EQ(tcp_option(s, idle_option), 31u);
  EXPECT_EQ(tcp_option(s, interval_option), 17u);
  EXPECT_EQ(tcp_option(s, count_option), 4u);
}

}  // namespace
}  // namespace tiwo::platform
