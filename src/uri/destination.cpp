#include "uri/destination.hpp"

#include "text.hpp"

namespace tiwo::uri {

std::optional<scheme> scheme_named(std::string_view text) {
  if (text::iequals(text, "http")) return scheme::http;
  if (text::iequals(text, "https")) return scheme::https;
  if (text::iequals(text, "socks5") || text::iequals(text, "socks5h")) return scheme::socks5;
  return std::nullopt;
}

std::string_view name_of(scheme s) {
  switch (s) {
    case scheme::http: return "http";
    case scheme::https: return "https";
    case scheme::socks5: return "socks5";
  }
  return "";
}

std::uint16_t default_port(scheme s) {
  switch (s) {
    case scheme::http: return 80;
    case scheme::https: return 443;
    case scheme::socks5: return 1080;
  }
  return 0;
}

destination make_destination(uri::scheme s, std::string host, std::optional<boost::asio::ip::address> ip,
                             std::uint16_t port) {
  destination d;
  d.scheme = s;
  d.host = std::move(host);
  d.ip = ip;
  d.port = port;
  const bool v6 = ip && ip->is_v6();
  d.authority = (v6 ? "[" + d.host + "]" : d.host) + ":" + std::to_string(port);
  return d;
}

}  // namespace tiwo::uri
