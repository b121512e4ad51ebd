#pragma once
// The proxy exclusion list: which targets go direct although a proxy is set.

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "uri/destination.hpp"

namespace tiwo::net {

class no_proxy_list {
 public:
  // Reads a comma-separated list. Entries: "*" (every target); an IP address,
  // optionally with ":port" (an IPv6 address then in brackets); a CIDR range;
  // a domain name, optionally with ":port", matching itself and its
  // subdomains, or its subdomains only when written ".name" or "*.name".
  // A malformed address, range or port drops its entry; it never widens a match.
  static no_proxy_list parse(std::string_view value);

  // Whether a target goes direct: its address when it has one, else its
  // ASCII name, and its port (the scheme's default when the URL gives none).
  bool excludes(const uri::destination& destination) const;

 private:
  struct ip_entry {
    // A single address is a range of its full length.
    std::variant<boost::asio::ip::network_v4, boost::asio::ip::network_v6> range;
    std::uint16_t port = 0;  // 0: any port
  };
  struct name_entry {
    std::string name;  // lower-case ASCII, without a leading "." or "*."
    bool subdomains_only = false;
    std::uint16_t port = 0;  // 0: any port
  };

  bool all_ = false;
  std::vector<ip_entry> ips_;
  std::vector<name_entry> names_;
};

}  // namespace tiwo::net
