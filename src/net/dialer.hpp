#pragma once
// Making a TCP connection to a host: resolution, then the two address
// families raced, each walking its addresses in order, all under one deadline.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "error.hpp"
#include "net/deadline.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "profile.hpp"
#include "uri/destination.hpp"

namespace tiwo::net {

// Connects to a destination (its address, or every address its name
// resolves to) by the deadline, with the profile's socket options. The
// error is the cause alone.
asio::awaitable<result<std::unique_ptr<tcp_stream>>> dial(resolver& names, const uri::destination& to,
                                                          clock::time_point deadline, const profile& p);

}  // namespace tiwo::net
