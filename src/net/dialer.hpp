#pragma once
// Making a TCP connection to a host: resolution, then the two address
// families raced, each walking its addresses in order, all within the time
// the connection's clock has left.
//
// The one rule of a dial's time, within what the clock has left: the family
// of the first address starts at once, the other one the profile's family
// stagger later, or as soon as the first has no address left to try; a
// connect try gets an equal share of the time left over the addresses its
// family has still to try, but at least min_connect_try (or all that is
// left). The clock closes a try's socket when its share is used up.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "error.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "net/timekeeper.hpp"
#include "profile.hpp"
#include "uri/destination.hpp"

namespace tiwo::net {

// A connected stream, or the cause alone of why there is none.
struct dialed {
  result<std::unique_ptr<tcp_stream>> stream;
  // The failure is a lookup or a connect try that ran out of time (its cause
  // ends in "i/o timeout"); which limit that was is the caller's to say.
  bool out_of_time = false;
};

// Connects to a destination (its address, or every address its name
// resolves to) within the clock's running limit, with the profile's socket
// options; the connection's socket is then the clock's to close.
asio::awaitable<dialed> dial(resolver& names, const uri::destination& destination, timekeeper& keeper,
                             const profile& p);

}  // namespace tiwo::net
