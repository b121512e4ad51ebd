#pragma once
// A resolver with scripted answers: every name gets the same addresses (or
// the same failure), after an optional delay, so that tests reach loopback
// servers under any host name and shape the address families at will.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "net/resolver.hpp"

namespace tiwo::test {

class scripted_resolver final : public net::resolver {
 public:
  scripted_resolver(std::initializer_list<const char*> addresses = {"127.0.0.1"}) {
    for (const char* a : addresses) answer_.push_back(boost::asio::ip::make_address(a));
  }
  explicit scripted_resolver(const std::vector<std::string>& addresses) {
    for (const auto& a : addresses) answer_.push_back(boost::asio::ip::make_address(a));
  }
  static scripted_resolver failing(std::string cause) {
    scripted_resolver r(std::vector<std::string>{});
    r.failure_ = std::move(cause);
    return r;
  }

  // Answers only after this delay; a lookup still waiting when the keeper's
  // limit passes fails as the system resolver's does.
  scripted_resolver& slow(std::chrono::milliseconds delay) {
    delay_ = delay;
    return *this;
  }

  boost::asio::awaitable<result<net::address_list>> resolve(std::string host, net::timekeeper& keeper) override {
    asked.push_back(host);
    if (delay_.count() > 0) {
      const auto left = keeper.left();
      const bool in_time = delay_ < left;
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      net::clock::now() + (in_time ? net::clock::duration(delay_) : left));
      co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (!in_time) co_return net::lookup_timed_out(host);
    }
    if (failure_) co_return error(*failure_);
    co_return answer_;
  }

  std::vector<std::string> asked;  // the names looked up, in order

 private:
  net::address_list answer_;
  std::optional<std::string> failure_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace tiwo::test
