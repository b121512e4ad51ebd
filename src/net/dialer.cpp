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

std::string timeout_cause(const std::string& where) {
  return past_limit("dial tcp " + where + ": i/o timeout", time_limit::connect);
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
// the time left, but at least min_try (or all that is left).
asio::awaitable<void> walk(std::shared_ptr<race> r, int family, std::vector<tcp::endpoint> addresses,
                           clock::time_point deadline, profile p, bool wait_for_stagger) {
  auto ex = co_await asio::this_coro::executor;
  if (wait_for_stagger && !r->done[0]) co_await r->stagger.async_wait(as_result);

  for (std::size_t i = 0; i < addresses.size() && !r->winner; ++i) {
    const auto left = time_left(deadline);
    if (left <= clock::duration::zero()) {
      if (!r->first_error[family]) r->first_error[family] = error(timeout_cause(endpoint_text(addresses[i])));
      break;
    }
    auto share = left / static_cast<long>(addresses.size() - i);
    if (share < p.min_connect_try) share = std::min<clock::duration>(p.min_connect_try, left);

    tcp::socket socket(ex);
    r->trying[family] = &socket;
    boost::system::error_code ec;
    bool timed_out = false;
    {
      deadline_guard guard(ex, clock::now() + share, [&socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
      });
      std::tie(ec) = co_await socket.async_connect(addresses[i], as_result);
      timed_out = guard.expired();
    }
    r->trying[family] = nullptr;
    if (r->winner) break;
    if (!ec && !timed_out) {
      r->winner.emplace(std::move(socket));
      r->stagger.cancel();
      // The other walker's try is abandoned at once.
      if (auto* other = r->trying[1 - family]) {
        boost::system::error_code ignored;
        other->close(ignored);
      }
      break;
    }
    if (!r->first_error[family]) {
      r->first_error[family] =
          error(timed_out ? timeout_cause(endpoint_text(addresses[i]))
                          : "dial tcp " + endpoint_text(addresses[i]) + ": " + ec.message());
    }
  }
  r->done[family] = true;
  if (family == 0) r->stagger.cancel();
  if (r->winner || (r->done[0] && r->done[1])) r->finished.cancel();
}

}  // namespace

asio::awaitable<result<std::unique_ptr<tcp_stream>>> dial(resolver& names, const uri::destination& to,
                                                          clock::time_point deadline, const profile& p) {
  auto ex = co_await asio::this_coro::executor;
  const std::uint16_t port = to.port;

  address_list addresses;
  if (to.ip) {
    addresses.push_back(*to.ip);
  } else {
    // The resolver keeps the deadline: a lookup still running then is abandoned.
    auto found = co_await names.resolve(to.host, deadline);
    if (!found) co_return std::move(found).err();
    addresses = std::move(found.value());
    if (addresses.empty()) co_return error("lookup " + to.host + ": no such host");
  }

  // The family of the first address goes first; the other one follows.
  std::vector<tcp::endpoint> families[2];
  const bool first_v6 = addresses.front().is_v6();
  for (const auto& a : addresses) families[a.is_v6() == first_v6 ? 0 : 1].emplace_back(a, port);

  auto r = std::make_shared<race>(ex);
  r->finished.expires_at(clock::time_point::max());
  r->stagger.expires_after(p.family_stagger);
  asio::co_spawn(ex, walk(r, 0, families[0], deadline, p, false), asio::detached);
  if (families[1].empty()) {
    r->done[1] = true;
  } else {
    asio::co_spawn(ex, walk(r, 1, families[1], deadline, p, true), asio::detached);
  }
  while (!r->winner && !(r->done[0] && r->done[1])) co_await r->finished.async_wait(as_result);

  if (!r->winner) co_return *r->first_error[r->first_error[0] ? 0 : 1];
  // Refusals are ignored: the options make a connection better, never possible.
  boost::system::error_code ignored;
  r->winner->set_option(tcp::no_delay(true), ignored);
  r->winner->set_option(asio::socket_base::keep_alive(true), ignored);
  platform::set_keepalive_timing(*r->winner, {p.keepalive_idle, p.keepalive_interval, p.keepalive_count});
  co_return std::make_unique<tcp_stream>(std::move(*r->winner));
}

}  // namespace tiwo::net
