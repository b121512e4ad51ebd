#include "net/resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <thread>

namespace tiwo::net {

namespace {

// What the lookup thread and the waiting coroutine share. The waiter may be
// gone (deadline passed, attempt over, its io_context destroyed) by the time
// the lookup ends; then the thread finds no waiter and touches nothing else.
struct lookup_state {
  std::mutex mutex;
  std::optional<asio::any_io_executor> waiter;  // empty once nobody waits
  asio::steady_timer* wake = nullptr;           // touched on the waiter's thread only
  std::optional<result<address_list>> answer;   // touched on the waiter's thread only
};

// Unregisters the waiter however its frame ends: resumed, or destroyed with
// the io_context while still suspended.
class waiter_registration {
 public:
  waiter_registration(std::shared_ptr<lookup_state> s, const asio::any_io_executor& executor,
                      asio::steady_timer& wake)
      : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    state_->waiter = executor;
    state_->wake = &wake;
  }
  waiter_registration(const waiter_registration&) = delete;
  waiter_registration& operator=(const waiter_registration&) = delete;
  ~waiter_registration() {
    std::lock_guard lock(state_->mutex);
    state_->waiter.reset();
    state_->wake = nullptr;
  }

 private:
  std::shared_ptr<lookup_state> state_;
};

result<address_list> system_lookup(const std::string& host) {
  asio::io_context local;
  asio::ip::tcp::resolver r(local);
  boost::system::error_code ec;
  auto entries = r.resolve(host, "", ec);
  if (ec) return error("lookup " + host + ": " + ec.message());
  address_list out;
  for (const auto& e : entries) out.push_back(e.endpoint().address());
  if (out.empty()) return error("lookup " + host + ": no such host");
  return out;
}

}  // namespace

error lookup_timed_out(const std::string& host) { return error("lookup " + host + ": i/o timeout"); }

system_resolver::system_resolver() : lookup_(system_lookup) {}

asio::awaitable<result<address_list>> system_resolver::resolve(std::string host, timekeeper& keeper) {
  if (keeper.left() == clock::duration::zero()) co_return lookup_timed_out(host);
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<lookup_state>();
  // Woken by the answer, or by the clock when its limit passes first.
  asio::steady_timer wake(executor, clock::time_point::max());
  const waiter_registration registered(shared, executor, wake);
  const auto woken_at_the_limit = keeper.on_expiry([&wake] { wake.cancel(); });

  std::thread([shared, host, lookup = lookup_] {
    auto found = lookup(host);
    std::lock_guard lock(shared->mutex);
    if (!shared->waiter) return;
    // Posted while the waiter is registered, so its executor is alive; the
    // handler runs on the waiter's thread, or is destroyed with its context.
    asio::post(*shared->waiter, [shared, found = std::move(found)]() mutable {
      if (!shared->wake) return;
      shared->answer = std::move(found);
      shared->wake->cancel();
    });
  }).detach();

  co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  if (shared->answer) co_return std::move(*shared->answer);
  co_return lookup_timed_out(host);
}

}  // namespace tiwo::net
