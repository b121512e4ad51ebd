#pragma once
// Making a TCP connection to a host: resolution, then the two address
// families raced, each walking its addresses in order, all under one deadline.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "error.hpp"
#include "net/resolver.hpp"
#include "net/tcp_stream.hpp"
#include "profile.hpp"

namespace tiwo::net {

// Connects to host:port (host is an IP literal or an ASCII name) within the
// profile's connect limit, with the profile's socket options. The error is
// the cause alone.
asio::awaitable<result<std::unique_ptr<tcp_stream>>> dial(resolver& names, const std::string& host,
                                                          std::uint16_t port, const profile& p);

}  // namespace tiwo::net
