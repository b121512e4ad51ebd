// The deadline guard: its action runs once the deadline passes, never after
// the guard is gone, and expired() tells which happened.

#include "net/deadline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>

namespace tiwo::net {
namespace {

using namespace std::chrono_literals;

TEST(DeadlineGuard, ActsOnlyWhileItLives) {
  asio::io_context io;
  int fired = 0;
  std::optional<deadline_guard> expiring(std::in_place, io.get_executor(), clock::now() + 20ms, [&] { ++fired; });
  std::optional<deadline_guard> disarmed(std::in_place, io.get_executor(), clock::now() + 20ms, [&] { fired += 10; });
  disarmed.reset();
  // Run well past both deadlines.
  asio::steady_timer later(io, 200ms);
  later.async_wait([](const boost::system::error_code&) {});
  io.run();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(expiring->expired());
}

TEST(DeadlineGuard, TimeLeftIsNeverNegative) {
  EXPECT_EQ(time_left(clock::now() - 1s), clock::duration::zero());
  EXPECT_GT(time_left(clock::now() + 1h), 59min);
}

}  // namespace
}  // namespace tiwo::net
