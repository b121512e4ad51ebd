// The system resolver's lookup thread outlives an abandoned attempt: when
// its answer comes, it must find nothing of the attempt left to touch (the
// sanitizer build checks for use after free).

#include "net/resolver.hpp"

#include "http/time_limits.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tiwo::net {
namespace {

using namespace std::chrono_literals;

TEST(SystemResolver, AnAbandonedLookupTouchesNothingWhenItEnds) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> answered;
  auto done = answered.get_future();
  // The lookup blocks until the attempt is gone, then answers.
  system_resolver names([released, answered = std::make_shared<std::promise<void>>(std::move(answered))](
                            const std::string&) -> result<address_list> {
    released.wait();
    struct mark_done {
      std::shared_ptr<std::promise<void>> p;
      ~mark_done() { p->set_value(); }
    } mark{answered};
    return address_list{asio::ip::make_address("127.0.0.1")};
  });

  {
    asio::io_context io;
    bool started = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          started = true;
          timekeeper keeper(io.get_executor());
          keeper.run_until(clock::now() + 1h);
          co_await names.resolve("example.test", keeper);
          ADD_FAILURE() << "the lookup was answered after the attempt ended";
        },
        asio::detached);
    io.run_for(50ms);
    ASSERT_TRUE(started);
    // The attempt ends with the lookup pending: its frame goes with the context.
  }
  release.set_value();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // Give the thread time to finish whatever it does after the answer.
  std::this_thread::sleep_for(50ms);
}

TEST(SystemResolver, ALookupPastTheDeadlineFailsAtTheDeadline) {
  std::promise<void> release;
  auto released = release.get_future().share();
  system_resolver names([released](const std::string&) -> result<address_list> {
    released.wait();
    return address_list{};
  });
  asio::io_context io;
  std::string failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        timekeeper keeper(io.get_executor());
        keeper.run_until(clock::now() + 100ms);
        auto r = co_await names.resolve("slow.test", keeper);
        if (!r) failure = r.err().text;
      },
      asio::detached);
  io.run_for(10s);
  release.set_value();
  // As the connection chain words it: the lookup's cause under the connect limit.
  EXPECT_EQ(http::time_failure(http::waiting::connect, profile{}, failure),
            "lookup slow.test: i/o timeout (connect time limit)");
}

}  // namespace
}  // namespace tiwo::net
