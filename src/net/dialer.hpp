#pragma once
// Making a TCP connection to a host: resolution, then the two address
// families raced, each walking its addresses in order, all under the
// keeper's limit.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "error.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "net/timekeeper.hpp"
#include "profile.hpp"
#include "uri/destination.hpp"

namespace tiwo::net {

// Connects to a destination (its address, or every address its name
// resolves to) within the keeper's running limit, with the profile's socket
// options; the connection's socket is then the keeper's to close. The error
// is the cause alone.
asio::awaitable<result<std::unique_ptr<tcp_stream>>> dial(resolver& names, const uri::destination& destination,
                                                          timekeeper& keeper, const profile& p);

}  // namespace tiwo::net
