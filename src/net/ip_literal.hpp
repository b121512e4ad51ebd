#pragma once
// Reading an IP address literal the same way on every system. (The system
// parsers differ: one of them takes "10.0.0.1:8080" as an address and drops
// the port.)

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace tiwo::net {

// The address written in text (IPv4 dotted, or IPv6 without brackets), or
// nothing when text is not exactly an address.
std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text);

}  // namespace tiwo::net
