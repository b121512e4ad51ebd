// The table of time limits: every failure reads as users see it, and each
// limit starts as the table says on the connection's keeper of time.

#include "http/time_limits.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tiwo::http {
namespace {

using namespace std::chrono_literals;

TEST(TimeLimits, EveryTimeLimitFailureReadsOneWay) {
  const profile p;
  const struct {
    waiting what;
    const char* cause;
    const char* text;
  } texts[] = {
      {waiting::connect, "lookup files.example: i/o timeout", "lookup files.example: i/o timeout (connect time limit)"},
      {waiting::connect, "dial tcp [::1]:8080: i/o timeout", "dial tcp [::1]:8080: i/o timeout (connect time limit)"},
      {waiting::socks_handshake, "", "socks connect: i/o timeout (connect time limit)"},
      {waiting::tls_handshake, "", "tls: handshake timeout (TLS handshake time limit)"},
      {waiting::tunnel, "", "proxy CONNECT: timeout (CONNECT time limit)"},
      {waiting::request_write, "", "timeout writing request (response-head time limit)"},
      {waiting::response_head, "", "timeout awaiting response head (response-head time limit)"},
  };
  for (const auto& t : texts) EXPECT_EQ(time_failure(t.what, p, t.cause), t.text);
  // The body's names the silence it waited out.
  EXPECT_EQ(time_failure(waiting::body, p), "read: no data received for 900 s (body stall time limit)");
  profile shortened;
  shortened.body_stall_timeout = 250ms;
  EXPECT_EQ(time_failure(waiting::body, shortened), "read: no data received for 250 ms (body stall time limit)");
}

// Each limit starts from now with its length; the response head waits under
// the request's limit, which goes on.
TEST(TimeLimits, EachLimitStartsAsTheTableSays) {
  boost::asio::io_context io;
  net::timekeeper keeper(io.get_executor());
  profile p;
  p.connect_timeout = 10s;
  p.tls_handshake_timeout = 20s;
  p.connect_tunnel_timeout = 30s;
  p.response_head_timeout = 40s;
  const struct {
    waiting what;
    std::chrono::milliseconds length;
  } rows[] = {{waiting::connect, 10s},       {waiting::socks_handshake, 10s}, {waiting::tls_handshake, 20s},
              {waiting::tunnel, 30s},        {waiting::request_write, 40s}};
  for (const auto& r : rows) {
    start_limit(keeper, r.what, p);
    EXPECT_LE(keeper.left(), r.length);
    EXPECT_GT(keeper.left(), r.length - 1s);
  }
  keeper.run_until(net::clock::now() + 5s);
  start_limit(keeper, waiting::response_head, p);
  EXPECT_LE(keeper.left(), 5s);
  start_limit(keeper, waiting::body, p);
  EXPECT_GT(keeper.left(), 14min);
  EXPECT_FALSE(out_of_time(keeper, true));
}

}  // namespace
}  // namespace tiwo::http
