// The keeper of a connection's time: a limit ends what waits on it once it
// passes, and nothing after the hook or the keeper is gone; a limit of
// silence starts over with every byte received; every time-limit failure
// reads as users see it.

#include "net/timekeeper.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <optional>

namespace tiwo::net {
namespace {

using namespace std::chrono_literals;

// Runs io for the time given, whatever waits longer.
void run_for(asio::io_context& io, clock::duration d) {
  io.run_for(d);
  io.restart();
}

TEST(Timekeeper, ALimitEndsWhatWaitsOnlyWhileItsHookAndKeeperLive) {
  asio::io_context io;
  int ended = 0;
  timekeeper keeper(io.get_executor());
  keeper.run_until(clock::now() + 20ms);
  const auto kept = keeper.on_expiry([&] { ++ended; });
  std::optional<timekeeper::hook> dropped = keeper.on_expiry([&] { ended += 10; });
  dropped.reset();

  std::optional<timekeeper> gone(std::in_place, io.get_executor());
  gone->run_until(clock::now() + 20ms);
  const auto outliving = gone->on_expiry([&] { ended += 100; });
  gone.reset();

  run_for(io, 200ms);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(keeper.expired());
  EXPECT_EQ(keeper.left(), clock::duration::zero());
}

// A limit set anew replaces the running one; stopped, none runs.
TEST(Timekeeper, ALaterLimitReplacesTheRunningOne) {
  asio::io_context io;
  int ended = 0;
  timekeeper keeper(io.get_executor());
  const auto counts = keeper.on_expiry([&] { ++ended; });
  keeper.run_until(clock::now() + 20ms);
  keeper.run_until(clock::now() + 1h);
  run_for(io, 100ms);
  EXPECT_EQ(ended, 0);
  EXPECT_GT(keeper.left(), 59min);

  keeper.run_until(clock::now() + 20ms);
  keeper.stop();
  run_for(io, 100ms);
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(keeper.expired());
  EXPECT_EQ(keeper.left(), clock::duration::max());
}

// Bytes arriving more often than the limit keep it from passing, however long
// they go on; silence ends it.
TEST(Timekeeper, ALimitOfSilenceStartsOverWithEveryByte) {
  asio::io_context io;
  timekeeper keeper(io.get_executor());
  clock::time_point ended_at{};
  const auto marks = keeper.on_expiry([&] { ended_at = clock::now(); });
  const auto socket = keeper.on_expiry([] {});
  const auto started = clock::now();
  keeper.run_until_silent_for(1s);

  asio::steady_timer tick(io);
  int ticks = 0;
  std::function<void(const boost::system::error_code&)> next = [&](const boost::system::error_code&) {
    if (++ticks > 20) return;
    socket.received();
    tick.expires_after(100ms);
    tick.async_wait(next);
  };
  next({});
  run_for(io, 5s);

  ASSERT_TRUE(keeper.expired());
  // Twenty bytes 100 ms apart, then a second of silence.
  EXPECT_GE(ended_at - started, 1900ms + 1s);
}

TEST(Timekeeper, EveryTimeLimitFailureReadsOneWay) {
  asio::io_context io;
  timekeeper keeper(io.get_executor());
  const struct {
    timed_out what;
    const char* where;
    const char* text;
  } texts[] = {
      {timed_out::lookup, "files.example", "lookup files.example: i/o timeout (connect time limit)"},
      {timed_out::dial, "[::1]:8080", "dial tcp [::1]:8080: i/o timeout (connect time limit)"},
      {timed_out::socks_handshake, "", "socks connect: i/o timeout (connect time limit)"},
      {timed_out::tls_handshake, "", "tls: handshake timeout (TLS handshake time limit)"},
      {timed_out::tunnel, "", "proxy CONNECT: timeout (CONNECT time limit)"},
      {timed_out::request_write, "", "timeout writing request (response-head time limit)"},
      {timed_out::response_head, "", "timeout awaiting response head (response-head time limit)"},
  };
  for (const auto& t : texts) EXPECT_EQ(keeper.failure(t.what, t.where), t.text);
  // The body's names the silence it waited out.
  keeper.run_until_silent_for(15min);
  EXPECT_EQ(keeper.failure(timed_out::body), "read: no data received for 900 s (body stall time limit)");
  keeper.run_until_silent_for(250ms);
  EXPECT_EQ(keeper.failure(timed_out::body), "read: no data received for 250 ms (body stall time limit)");
}

}  // namespace
}  // namespace tiwo::net
