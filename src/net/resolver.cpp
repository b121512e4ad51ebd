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
// gone (deadline passed, attempt over) by the time the lookup ends.
struct lookup {
  std::mutex mutex;
  std::optional<asio::any_io_executor> waiter;  // empty once nobody waits
  asio::steady_timer* wake = nullptr;           // touched on the waiter's thread only
  std::optional<result<address_list>> answer;   // touched on the waiter's thread only
};

result<address_list> blocking_lookup(const std::string& host) {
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

asio::awaitable<result<address_list>> system_resolver::resolve(std::string host, clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<lookup>();
  asio::steady_timer wake(executor, deadline);
  shared->waiter = executor;
  shared->wake = &wake;

  std::thread([shared, host] {
    auto found = blocking_lookup(host);
    std::lock_guard lock(shared->mutex);
    if (!shared->waiter) return;
    asio::post(*shared->waiter, [shared, found = std::move(found)]() mutable {
      if (!shared->wake) return;
      shared->answer = std::move(found);
      shared->wake->cancel();
    });
  }).detach();

  co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  {
    std::lock_guard lock(shared->mutex);
    shared->waiter.reset();
    shared->wake = nullptr;
  }
  if (shared->answer) co_return std::move(*shared->answer);
  co_return error("lookup " + host + ": i/o timeout (connect time limit)");
}

}  // namespace tiwo::net
