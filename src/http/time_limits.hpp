#pragma once
// The time limits of a connection, in one table (time_limits.cpp): for each
// thing that waits, the limit of the profile it waits under, when that limit
// starts, and how its failure reads. The connection's keeper of time below
// (net::timekeeper) is only a clock that closes the socket when a limit passes.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "error.hpp"
#include "net/timekeeper.hpp"
#include "profile.hpp"

namespace tiwo::http {

namespace asio = boost::asio;

// What waits under a limit.
enum class waiting {
  connect,          // name resolution and every connect try
  socks_handshake,  // SOCKS5 with the proxy
  tls_handshake,    // a TLS handshake, certificate check included
  tunnel,           // CONNECT with an HTTP or HTTPS proxy
  request_write,    // the request
  response_head,    // the response head, under the request's limit
  body,             // a body (or a redirect's), as silence from the network
};

// Starts on the keeper the limit that what waits under, as the table says: a
// deadline from now, silence from now, or (the response head) the limit that
// already runs.
void start_limit(net::timekeeper& keeper, waiting what, const profile& p);

// Whether a step that ended now ended for time: the limit passed and closed
// the socket, or (a step that failed) nothing of it was left.
bool out_of_time(const net::timekeeper& keeper, bool failed);

// The failure of what once its limit passed. For connect, cause is what
// ran out of time ("dial tcp 192.0.2.1:443: i/o timeout").
std::string time_failure(waiting what, const profile& p, std::string_view cause = {});

// Runs step under the limit of what, started now: its failure, or its
// success when the limit closed the socket all the same, reads as the
// limit's. No limit runs afterwards.
template <class T>
asio::awaitable<result<T>> within(net::timekeeper& keeper, waiting what, const profile& p,
                                  asio::awaitable<result<T>> step) {
  start_limit(keeper, what, p);
  result<T> done = co_await std::move(step);
  if (out_of_time(keeper, !done)) co_return error(time_failure(what, p));
  keeper.stop();
  co_return done;
}

}  // namespace tiwo::http
