#include "net/dialer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "platform/socket_options.hpp"

namespace tiwo::net {

namespace {

using asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

std::string endpoint_text(const tcp::endpoint& ep) {
  const auto a = ep.address();
  const std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

// The race between the two families: the first connected socket wins; the
// walkers and the dialer share this state.
struct race {
  explicit race(const asio::any_io_executor& ex) : finished(ex), stagger(ex) {}
  asio::steady_timer finished;  // cancelled when there is a winner or both walkers are done
  asio::steady_timer stagger;   // the second family's head start; cancelled when the first fails
  std::optional<tcp::socket> winner;
  std::optional<error> first_error[2];
  bool done[2] = {false, false};
  tcp::socket* trying[2] = {nullptr, nullptr};  // the socket each walker is connecting now
};

// Tries the addresses of one family in order. Each try gets an equal share of
// what the keeper has left, but at least min_try (or all that is left), and
// a keeper of its own that closes the try's socket when its share is used up.
// A walker asks the dial's keeper only while the race is open: the dial
// waits for a winner or for both walkers.
asio::awaitable<void> walk(std::shared_ptr<race> r, int family, std::vector<tcp::endpoint> addresses,
                           const timekeeper& keeper, profile p, bool wait_for_stagger) {
  auto ex = co_await asio::this_coro::executor;
  if (wait_for_stagger && !r->done[0]) co_await r->stagger.async_wait(as_result);

  for (std::size_t i = 0; i < addresses.size() && !r->winner; ++i) {
    const auto left = keeper.left();
    if (left <= clock::duration::zero()) {
      if (!r->first_error[family])
        r->first_error[family] = error(keeper.failure(timed_out::dial, endpoint_text(addresses[i])));
      break;
    }
    auto share = left / static_cast<long>(addresses.size() - i);
    if (share < p.min_connect_try) share = std::min<clock::duration>(p.min_connect_try, left);

    tcp::socket socket(ex);
    r->trying[family] = &socket;
    boost::system::error_code ec;
    std::optional<error> out_of_time;
    {
      timekeeper this_try(ex);
      const auto closes = this_try.on_expiry([&socket] { close_now(socket); });
      this_try.run_until(clock::now() + share);
      std::tie(ec) = co_await socket.async_connect(addresses[i], as_result);
      if (this_try.expired()) out_of_time = error(this_try.failure(timed_out::dial, endpoint_text(addresses[i])));
    }
    r->trying[family] = nullptr;
    if (r->winner) break;
    if (!ec && !out_of_time) {
      r->winner.emplace(std::move(socket));
      r->stagger.cancel();
      // The other walker's try is abandoned at once.
      if (auto* other = r->trying[1 - family]) close_now(*other);
      break;
    }
    if (!r->first_error[family])
      r->first_error[family] = out_of_time ? std::move(*out_of_time)
                                           : error("dial tcp " + endpoint_text(addresses[i]) + ": " + ec.message());
  }
  r->done[family] = true;
  if (family == 0) r->stagger.cancel();
  if (r->winner || (r->done[0] && r->done[1])) r->finished.cancel();
}

}  // namespace

asio::awaitable<result<std::unique_ptr<tcp_stream>>> dial(resolver& names, const uri::destination& destination,
                                                          timekeeper& keeper, const profile& p) {
  auto ex = co_await asio::this_coro::executor;
  const std::uint16_t port = destination.port;

  address_list addresses;
  if (destination.ip) {
    addresses.push_back(*destination.ip);
  } else {
    // A lookup still running when the limit passes is abandoned.
    auto found = co_await names.resolve(destination.host, keeper);
    if (!found) co_return std::move(found).err();
    addresses = std::move(found.value());
    if (addresses.empty()) co_return error("lookup " + destination.host + ": no such host");
  }

  // The family of the first address goes first; the other one follows.
  std::vector<tcp::endpoint> families[2];
  const bool first_v6 = addresses.front().is_v6();
  for (const auto& a : addresses) families[a.is_v6() == first_v6 ? 0 : 1].emplace_back(a, port);

  auto r = std::make_shared<race>(ex);
  r->finished.expires_at(clock::time_point::max());
  r->stagger.expires_after(p.family_stagger);
  asio::co_spawn(ex, walk(r, 0, families[0], keeper, p, false), asio::detached);
  if (families[1].empty()) {
    r->done[1] = true;
  } else {
    asio::co_spawn(ex, walk(r, 1, families[1], keeper, p, true), asio::detached);
  }
  while (!r->winner && !(r->done[0] && r->done[1])) co_await r->finished.async_wait(as_result);

  if (!r->winner) co_return *r->first_error[r->first_error[0] ? 0 : 1];
  // Refusals are ignored: the options make a connection better, never possible.
  boost::system::error_code ignored;
  r->winner->set_option(tcp::no_delay(true), ignored);
  r->winner->set_option(asio::socket_base::keep_alive(true), ignored);
  platform::set_keepalive_timing(*r->winner, {p.keepalive_idle, p.keepalive_interval, p.keepalive_count});
  co_return std::make_unique<tcp_stream>(std::move(*r->winner), keeper);
}

}  // namespace tiwo::net
