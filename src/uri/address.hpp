#pragma once
// IP addresses written as text, read by the grammar of RFC 3986 (IPv4address
// with its dec-octets, IPv6address as RFC 4291 section 2.2 writes it), the
// same way on every system: the system parsers differ (one of them takes
// "10.0.0.1:8080" for an address and drops the port).

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace tiwo::uri {

// A dotted-decimal quad, each part 0 to 255 without leading zeros.
std::optional<boost::asio::ip::address_v4> read_ipv4(std::string_view text);
// Eight groups of one to four hex digits, "::" for one run of zero groups,
// the last two groups optionally a dotted quad; no brackets, no zone.
std::optional<boost::asio::ip::address_v6> read_ipv6(std::string_view text);
// Either, when text is exactly one.
std::optional<boost::asio::ip::address> read_ip(std::string_view text);

}  // namespace tiwo::uri
