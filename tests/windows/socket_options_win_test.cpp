// Keep-alive timing on Windows: the values chosen for each system, and on a
// real socket, where the system has the separate options, the values it took.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "platform/socket_options.hpp"
#include "platform/socket_options_win.hpp"

namespace tiwo::platform {
namespace {

using namespace std::chrono_literals;

// The system's names: TCP_KEEPIDLE (TCP_KEEPALIVE), TCP_KEEPCNT, TCP_KEEPINTVL.
constexpr int idle_option = 3, count_option = 16, interval_option = 17;

// Seconds and probes for the separate options; milliseconds, without the
// probe count, for the combined control of older systems.
TEST(socket_options_win, keepalive_values_for_each_kind_of_system) {
  const keepalive ka{30s, 15s, 9};
  const auto options = keepalive_options(ka);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].name, idle_option);
  EXPECT_EQ(options[0].value, 30u);
  EXPECT_EQ(options[1].name, interval_option);
  EXPECT_EQ(options[1].value, 15u);
  EXPECT_EQ(options[2].name, count_option);
  EXPECT_EQ(options[2].value, 9u);
  const auto combined = keepalive_control(ka);
  EXPECT_EQ(combined.idle_ms, 30000u);
  EXPECT_EQ(combined.interval_ms, 15000u);
}

bool read_tcp_option(SOCKET s, int option, DWORD& value) {
  int size = sizeof value;
  return ::getsockopt(s, IPPROTO_TCP, option, reinterpret_cast<char*>(&value), &size) == 0;
}

// Values unlike any system's defaults, so that each one read back was set.
TEST(socket_options_win, a_socket_takes_idle_time_interval_and_probe_count) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::keep_alive(true));
  set_keepalive_timing(socket, {31s, 17s, 4});
  const SOCKET s = socket.native_handle();
  DWORD idle = 0, interval = 0, count = 0;
  if (!read_tcp_option(s, count_option, count))
    GTEST_SKIP() << "no separate keep-alive options here: the combined control was used";
  EXPECT_EQ(count, 4u);
  ASSERT_TRUE(read_tcp_option(s, idle_option, idle));
  EXPECT_EQ(idle, 31u);
  ASSERT_TRUE(read_tcp_option(s, interval_option, interval));
  EXPECT_EQ(interval, 17u);
}

}  // namespace
}  // namespace tiwo::platform
