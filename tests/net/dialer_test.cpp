// The dialer against loopback addresses that accept, refuse, or swallow
// connection attempts (a listener with a full accept queue), with scripted
// resolver answers and shortened connect timing.

#include "net/dialer.hpp"
#include "support/destination.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_resolver.hpp"
#include "support/scripted_server.hpp"

namespace tiwo::test {
namespace {

using net::clock;

struct dialed {
  std::string failure;  // empty on success
  std::string peer;     // the address connected to
  clock::duration took{};
  std::vector<int> options;  // NODELAY, KEEPALIVE, KEEPIDLE, KEEPINTVL, KEEPCNT
};

int option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

// Runs one dial on an io_context of this thread; stops when it returns, so
// that tries left behind do not keep the test waiting.
dialed dial_once(net::resolver& names, const std::string& host, std::uint16_t port, const profile& p) {
  asio::io_context io;
  dialed out;
  const auto start = clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        net::timekeeper keeper(io.get_executor());
        keeper.run_until(clock::now() + p.connect_timeout);
        auto dialed = co_await net::dial(names, test::raw_destination(host, port), keeper, p);
        auto& r = dialed.stream;
        out.took = clock::now() - start;
        if (!r) {
          out.failure = r.err().text;
        } else {
          auto& s = r.value()->socket();
          out.peer = s.remote_endpoint().address().to_string();
          const int fd = s.native_handle();
          out.options = {option(fd, IPPROTO_TCP, TCP_NODELAY) != 0 ? 1 : 0, option(fd, SOL_SOCKET, SO_KEEPALIVE),
                         option(fd, IPPROTO_TCP, TCP_KEEPIDLE), option(fd, IPPROTO_TCP, TCP_KEEPINTVL),
                         option(fd, IPPROTO_TCP, TCP_KEEPCNT)};
        }
        io.stop();
      },
      asio::detached);
  io.run();
  return out;
}

profile timing(std::chrono::milliseconds connect, std::chrono::milliseconds stagger,
               std::chrono::milliseconds min_try) {
  profile p;
  p.connect_timeout = connect;
  p.family_stagger = stagger;
  p.min_connect_try = min_try;
  return p;
}

TEST(Dialer, ConnectionCarriesNoDelayAndKeepAliveTiming) {
  scripted_server server(script{hold()});
  scripted_resolver names;
  const auto d = dial_once(names, "files.example", server.port(), profile{});
  ASSERT_EQ(d.failure, "");
  EXPECT_EQ(d.peer, "127.0.0.1");
  EXPECT_EQ(d.options, (std::vector<int>{1, 1, 30, 15, 9}));
  EXPECT_EQ(names.asked, std::vector<std::string>{"files.example"});
}

TEST(Dialer, AddressLiteralIsNotLookedUp) {
  scripted_server server(std::vector<script>{script{hold()}}, "::1");
  scripted_resolver names = scripted_resolver::failing("lookup: must not be asked");
  const auto d = dial_once(names, "::1", server.port(), profile{});
  EXPECT_EQ(d.failure, "");
  EXPECT_EQ(d.peer, "::1");
  EXPECT_TRUE(names.asked.empty());
}

TEST(Dialer, ResolverAnswerAfterTheDeadlineIsNotWaitedFor) {
  scripted_server server(script{hold()});
  scripted_resolver names;
  names.slow(5s);
  const auto d = dial_once(names, "files.example", server.port(), timing(300ms, 50ms, 100ms));
  EXPECT_NE(d.failure.find("timeout"), std::string::npos) << d.failure;
  EXPECT_LT(d.took, 3s);
}

TEST(Dialer, EmptyResolverAnswerFails) {
  scripted_resolver names(std::vector<std::string>{});
  EXPECT_NE(dial_once(names, "files.example", 9, profile{}).failure, "");
}

TEST(Dialer, ResolverFailureIsTheCause) {
  auto names = scripted_resolver::failing("lookup files.example: no such host");
  EXPECT_EQ(dial_once(names, "files.example", 9, profile{}).failure, "lookup files.example: no such host");
}

// What stands at an address on the test's port.
enum class peer { listens, refuses, stalls };

struct race_case {
  const char* name;
  std::vector<std::pair<const char*, peer>> answer;  // resolver order
  profile timing;
  const char* connects_to;  // nullptr: the dial fails
  const char* failure_names;  // the address the error must name
  std::chrono::milliseconds at_least;
  std::chrono::milliseconds below;
};

class DialerRace : public ::testing::TestWithParam<race_case> {};

TEST_P(DialerRace, ConnectsOrFailsAsTheRulesSay) {
  const race_case& c = GetParam();
  // Every address gets the same port, as in a resolver answer: the port the
  // first one was given. That port may be taken on another address (by any
  // connection of the machine): then all of it again on a new port.
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<scripted_server>> listeners;
  std::vector<std::unique_ptr<refusing_port>> refusers;
  std::vector<std::unique_ptr<stalled_port>> stallers;
  std::vector<std::string> answer;
  for (int round = 0; answer.empty(); ++round) {
    port = 0;
    listeners.clear();
    refusers.clear();
    stallers.clear();
    try {
      for (const auto& [address, what] : c.answer) {
        switch (what) {
          case peer::listens:
            listeners.push_back(std::make_unique<scripted_server>(std::vector<script>{script{hold()}}, address, port));
            port = listeners.back()->port();
            break;
          case peer::refuses:
            refusers.push_back(std::make_unique<refusing_port>(address, port));
            port = refusers.back()->port();
            break;
          case peer::stalls:
            stallers.push_back(std::make_unique<stalled_port>(address, port));
            port = stallers.back()->port();
            break;
        }
      }
    } catch (const boost::system::system_error&) {
      ASSERT_LT(round, 20) << "no port free on every address";
      continue;
    }
    for (const auto& entry : c.answer) answer.emplace_back(entry.first);
  }
  scripted_resolver names(answer);

  const auto d = dial_once(names, "files.example", port, c.timing);
  if (c.connects_to) {
    EXPECT_EQ(d.failure, "");
    EXPECT_EQ(d.peer, c.connects_to) << d.failure;
  } else {
    EXPECT_NE(d.failure.find(c.failure_names), std::string::npos) << d.failure;
    EXPECT_NE(d.failure.find(":" + std::to_string(port) + ": "), std::string::npos) << d.failure;
  }
  EXPECT_GE(d.took, c.at_least) << d.peer << d.failure;
  EXPECT_LT(d.took, c.below) << d.peer << d.failure;
}

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(
    Dialer, DialerRace,
    ::testing::Values(
        // Within a family the addresses are tried in the resolver's order.
        race_case{"next_address_after_refusal",
                  {{"127.0.0.2", peer::refuses}, {"127.0.0.1", peer::listens}},
                  timing(5s, 300ms, 2s), "127.0.0.1", nullptr, 0ms, 4s},
        // The family of the first address goes first, whichever it is.
        race_case{"first_family_v4", {{"127.0.0.1", peer::listens}, {"::1", peer::listens}},
                  timing(20s, 10s, 2s), "127.0.0.1", nullptr, 0ms, 5s},
        race_case{"first_family_v6", {{"::1", peer::listens}, {"127.0.0.1", peer::listens}},
                  timing(20s, 10s, 2s), "::1", nullptr, 0ms, 5s},
        // A first family that fails lets the other one start at once, not
        // after its (here very long) head start.
        race_case{"second_family_at_once_after_failure", {{"::1", peer::refuses}, {"127.0.0.1", peer::listens}},
                  timing(20s, 10s, 2s), "127.0.0.1", nullptr, 0ms, 5s},
        // A first family that hangs lets the other one start after the head start.
        race_case{"second_family_after_stagger", {{"::1", peer::stalls}, {"127.0.0.1", peer::listens}},
                  timing(10s, 300ms, 2s), "127.0.0.1", nullptr, 250ms, 5s},
        // Both fail: the first family's error is reported.
        race_case{"first_family_error_v6", {{"::1", peer::refuses}, {"127.0.0.2", peer::refuses}},
                  timing(5s, 50ms, 2s), nullptr, "[::1]", 0ms, 4s},
        race_case{"first_family_error_v4", {{"127.0.0.2", peer::refuses}, {"::1", peer::refuses}},
                  timing(5s, 50ms, 2s), nullptr, "127.0.0.2", 0ms, 4s},
        // Two tries share the time left equally: the hanging first one is
        // given up after half of it.
        race_case{"equal_share", {{"127.0.0.2", peer::stalls}, {"127.0.0.1", peer::listens}},
                  timing(1600ms, 50ms, 100ms), "127.0.0.1", nullptr, 700ms, 1500ms},
        // A share is never below the floor: the first try takes 1 s, the
        // second what is left, and the third is never made.
        race_case{"share_floor", {{"127.0.0.2", peer::stalls}, {"127.0.0.3", peer::stalls}, {"127.0.0.1", peer::listens}},
                  timing(1500ms, 50ms, 1s), nullptr, "127.0.0.2", 1400ms, 5s}),
    [](const ::testing::TestParamInfo<race_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tiwo::test
