/*
 * Tries the text as IPv4 first, then as IPv6, and carries the parsed bytes over into an Asio
 * address.
 */
#include "net/ip_literal.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

namespace tiwo::net {

std::optional<boost::asio::ip::address> parse_ip_literal(std::string_view text) {
  namespace ip = boost::asio::ip;
  if (auto v4 = boost::urls::parse_ipv4_address(text)) return ip::address(ip::address_v4(v4->to_bytes()));
  if (auto v6 = boost::urls::parse_ipv6_address(text)) return ip::address(ip::address_v6(v6->to_bytes()));
  return std::nullopt;
}

}  // namespace tiwo::net
