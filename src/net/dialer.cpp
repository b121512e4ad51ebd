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

error out_of_time_at(const tcp::endpoint& ep) { return error("dial tcp " + endpoint_text(ep) + ": i/o timeout"); }

// The time one try may take, with tries_left addresses of its family still
// to try (this one included): the rule the header states.
clock::duration share_of(clock::duration left, std::size_t tries_left, const profile& p) {
  const auto share = left / static_cast<long>(tries_left);
  return share < p.min_connect_try ? std::min<clock::duration>(p.min_connect_try, left) : share;
}

// The race between the two families: the first connected socket wins; the
// walkers and the dialer share this state, and wait on one signal for it to change.
struct race {
  explicit race(const asio::any_io_executor& ex) : changed(ex, clock::time_point::max()) {}
  asio::steady_timer changed;  // never expires: cancelled to wake whoever waits
  bool second_may_start = false;
  std::optional<tcp::socket> winner;
  std::optional<error> first_error[2];
  bool first_out_of_time[2] = {false, false};
  bool done[2] = {false, false};
  tcp::socket* trying[2] = {nullptr, nullptr};  // the socket each walker is connecting now

  void fail(int family, error e, bool out_of_time) {
    if (first_error[family]) return;
    first_error[family] = std::move(e);
    first_out_of_time[family] = out_of_time;
  }
};

// Tries the addresses of one family in order, each try within its share.
// A walker asks the clock only while the race is open: the dial waits for a
// winner or for both walkers.
asio::awaitable<void> walk(std::shared_ptr<race> r, int family, std::vector<tcp::endpoint> addresses,
                           timekeeper& keeper, profile p) {
  auto ex = co_await asio::this_coro::executor;
  while (family == 1 && !r->done[0] && !r->second_may_start) co_await r->changed.async_wait(as_result);

  for (std::size_t i = 0; i < addresses.size() && !r->winner; ++i) {
    const auto left = keeper.left();
    if (left <= clock::duration::zero()) {
      r->fail(family, out_of_time_at(addresses[i]), true);
      break;
    }
    tcp::socket socket(ex);
    r->trying[family] = &socket;
    boost::system::error_code ec;
    bool share_used_up = false;
    {
      const auto closes = keeper.at(clock::now() + share_of(left, addresses.size() - i, p), [&] {
        share_used_up = true;
        close_now(socket);
      });
      std::tie(ec) = co_await socket.async_connect(addresses[i], as_result);
    }
    r->trying[family] = nullptr;
    if (r->winner) break;
    if (!ec && !share_used_up) {
      r->winner.emplace(std::move(socket));
      // The other walker's try is abandoned at once.
      if (auto* other = r->trying[1 - family]) close_now(*other);
      break;
    }
    if (share_used_up)
      r->fail(family, out_of_time_at(addresses[i]), true);
    else
      r->fail(family, error("dial tcp " + endpoint_text(addresses[i]) + ": " + ec.message()), false);
  }
  r->done[family] = true;
  r->changed.cancel();
}

}  // namespace

asio::awaitable<dialed> dial(resolver& names, const uri::destination& destination, timekeeper& keeper,
                             const profile& p) {
  auto ex = co_await asio::this_coro::executor;
  const std::uint16_t port = destination.port;

  address_list addresses;
  if (destination.ip) {
    addresses.push_back(*destination.ip);
  } else {
    // A lookup still running when the limit passes is abandoned.
    auto found = co_await names.resolve(destination.host, keeper);
    if (!found) co_return dialed{std::move(found).err(), keeper.left() == clock::duration::zero()};
    addresses = std::move(found.value());
    if (addresses.empty()) co_return dialed{error("lookup " + destination.host + ": no such host")};
  }

  // The family of the first address goes first; the other one follows.
  std::vector<tcp::endpoint> families[2];
  const bool first_v6 = addresses.front().is_v6();
  for (const auto& a : addresses) families[a.is_v6() == first_v6 ? 0 : 1].emplace_back(a, port);

  auto r = std::make_shared<race>(ex);
  asio::co_spawn(ex, walk(r, 0, families[0], keeper, p), asio::detached);
  std::optional<timekeeper::hook> head_start;
  if (families[1].empty()) {
    r->done[1] = true;
  } else {
    head_start = keeper.at(clock::now() + p.family_stagger, [r] {
      r->second_may_start = true;
      r->changed.cancel();
    });
    asio::co_spawn(ex, walk(r, 1, families[1], keeper, p), asio::detached);
  }
  while (!r->winner && !(r->done[0] && r->done[1])) co_await r->changed.async_wait(as_result);

  if (!r->winner) {
    const int first = r->first_error[0] ? 0 : 1;
    co_return dialed{std::move(*r->first_error[first]), r->first_out_of_time[first]};
  }
  // Refusals are ignored: the options make a connection better, never possible.
  boost::system::error_code ignored;
  r->winner->set_option(tcp::no_delay(true), ignored);
  r->winner->set_option(asio::socket_base::keep_alive(true), ignored);
  platform::set_keepalive_timing(*r->winner, {p.keepalive_idle, p.keepalive_interval, p.keepalive_count});
  co_return dialed{std::make_unique<tcp_stream>(std::move(*r->winner), keeper)};
}

}  // namespace tiwo::net
