// The keeper of a connection's time, a clock: a limit ends what waits on it
// once it passes, and nothing after the hook or the keeper is gone; a limit
// of silence starts over with every byte received; a point of an action's
// own comes once, at its time or at the limit.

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

// A point of an action's own runs it once, at that point or when the running
// limit passes if that is sooner, and never once its hook is gone.
TEST(Timekeeper, APointOfItsOwnRunsOnceAtItsTimeOrAtTheLimit) {
  asio::io_context io;
  timekeeper keeper(io.get_executor());
  const auto started = clock::now();
  clock::time_point early{}, late{}, dropped_at{};
  int early_runs = 0;
  const auto at_20 = keeper.at(started + 20ms, [&] {
    ++early_runs;
    early = clock::now();
  });
  const auto at_1h = keeper.at(started + 1h, [&] { late = clock::now(); });
  std::optional<timekeeper::hook> dropped = keeper.at(started + 10ms, [&] { dropped_at = clock::now(); });
  dropped.reset();
  run_for(io, 100ms);
  EXPECT_EQ(early_runs, 1);
  EXPECT_GE(early - started, 20ms);
  EXPECT_EQ(late, clock::time_point{});
  EXPECT_EQ(dropped_at, clock::time_point{});
  EXPECT_FALSE(keeper.expired());

  keeper.run_until(clock::now() + 20ms);
  run_for(io, 200ms);
  EXPECT_TRUE(keeper.expired());
  EXPECT_NE(late, clock::time_point{});
  EXPECT_LT(late - started, 1s);
  EXPECT_EQ(early_runs, 1);
}

}  // namespace
}  // namespace tiwo::net
