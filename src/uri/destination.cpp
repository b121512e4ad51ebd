/*
 * Parses address text and host names into destination values. destination_of hands a bracketed
 * host straight to read_ip and sends any other through IDNA conversion first, then settles the
 * port and passes everything to make_destination, which derives the joined host and port text.
 * read_ip tries the IPv4 parser, then the IPv6 one, which itself calls the former for a trailing
 * dotted quad. Bad input returns nullopt or an error.
 */
#include "uri/destination.hpp"

#include <algorithm>
#include <array>

#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::uri {

namespace ip = boost::asio::ip;
using text::quoted;

using text::is_digit;
using text::is_hex;

namespace {


std::optional<ip::address_v4> read_ipv4(std::string_view text) {
  ip::address_v4::bytes_type bytes{};
  std::size_t part = 0;
  std::size_t begin = 0;
  // A fifth part is refused before bytes[part] is written, which keeps the index in range.
  for (;; ++part) {
    const auto dot = text.find('.', begin);
    const std::string_view octet = text.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    // Decimal digits by the one number rule, without the leading zeros it allows.
    if (part >= 4 || (octet.size() > 1 && octet[0] == '0')) return std::nullopt;
    const auto value = text::parse_decimal(octet, 255);
    if (!value) return std::nullopt;
    bytes[part] = static_cast<unsigned char>(*value);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  // The break skips ++part, so part is the index of the last octet: "1.2.3" ends with 2 and is
  // refused.
  if (part != 3) return std::nullopt;
  return ip::address_v4(bytes);
}

// Fills head up to "::" and tail after it, then lays head from the front and tail against the end
// of sixteen zero bytes. "fe80::1" has one group in each: fe80 goes to bytes 0 and 1, and 1 to
// bytes 14 and 15.
std::optional<ip::address_v6> read_ipv6(std::string_view text) {
  // The groups before "::" and after it; a dotted quad counts as two groups.
  std::array<std::uint16_t, 8> head{}, tail{};
  std::size_t heads = 0, tails = 0;
  bool elided = false;
  if (text.starts_with("::")) {
    elided = true;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (!text.empty()) {
    auto& groups = elided ? tail : head;
    std::size_t& count = elided ? tails : heads;
    // A dotted quad ends the address.
    const auto colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      const auto v4 = read_ipv4(piece);
      if (!v4 || heads + tails + 2 > 8) return std::nullopt;
      const auto b = v4->to_bytes();
      groups[count++] = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
      groups[count++] = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
      text = {};
      break;
    }
    // One to four hex digits (zeros in front, too, up to four).
    const auto value = piece.size() > 4 ? std::nullopt : text::parse_hex(piece, 0xFFFF);
    // With eight groups stored, another could run past the array.
    if (!value || heads + tails >= 8) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(*value);
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    // One colon is taken as the separator; a second right behind it makes the "::". An address may
    // end in "::", as "1::" does, but not in a single colon.
    text.remove_prefix(colon + 1);
    if (text.starts_with(":")) {
      if (elided) return std::nullopt;  // a second "::"
      elided = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a ":" at the end
    }
  }
  // "::" stands for at least one zero group.
  if (elided ? heads + tails > 7 : heads != 8) return std::nullopt;
  // Whatever no group covers stays zero, so "::" alone, with both counts at 0, gives the all-zero
  // address.
  ip::address_v6::bytes_type bytes{};
  for (std::size_t i = 0; i < heads; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(head[i] & 0xFF);
  }
  for (std::size_t i = 0; i < tails; ++i) {
    // For "1::2:3" tails is 2, so at takes 6 and then 7.
    const std::size_t at = 8 - tails + i;
    bytes[2 * at] = static_cast<unsigned char>(tail[i] >> 8);
    bytes[2 * at + 1] = static_cast<unsigned char>(tail[i] & 0xFF);
  }
  return ip::address_v6(bytes);
}

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// Whether the last label of a name is a number, as an address's last part
// is: the system resolvers read such a name ("127.1", "0x7f.1") as an
// address in forms of their own, so it is no name either.
bool ends_in_number(std::string_view host) {
  if (host.ends_with(".")) host.remove_suffix(1);
  const auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (!last.starts_with("0x")) return false;
  last.remove_prefix(2);
  return std::all_of(last.begin(), last.end(), is_hex);
}

}  // namespace

std::optional<ip::address> read_ip(std::string_view text) {
  // The order does not change the result: a lone quad fills two of the eight groups the IPv6
  // parser wants, so no text reads as both.
  if (auto v4 = read_ipv4(text)) return ip::address(*v4);
  if (auto v6 = read_ipv6(text)) return ip::address(*v6);
  return std::nullopt;
}


std::optional<scheme> scheme_named(std::string_view text) {
  if (text::iequals(text, "http")) return scheme::http;
  if (text::iequals(text, "https")) return scheme::https;
  if (text::iequals(text, "socks5") || text::iequals(text, "socks5h")) return scheme::socks5;
  return std::nullopt;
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
  // The brackets keep the address's colons apart from the port's: "::1" with 443 gives
  // "[::1]:443".
  d.host_and_port = (v6 ? "[" + d.host + "]" : d.host) + ":" + std::to_string(port);
  return d;
}


result<destination> destination_of(scheme s, std::string_view host_as_written, std::string_view port_as_written) {
  std::string host;
  std::optional<boost::asio::ip::address> ip;
  if (host_as_written.starts_with("[")) {
    // Drops the first and last characters; only the first has been looked at, so the caller must
    // pass the closing bracket.
    const std::string_view inside = host_as_written.substr(1, host_as_written.size() - 2);
    ip = read_ip(inside);
    if (!ip || !ip->is_v6()) return error("unsupported host " + quoted(host_as_written));
    host = text::ascii_lower(inside);
  } else {
    const std::string_view name = host_as_written;
    auto ascii = platform::host_to_ascii(name);
    if (!ascii) return error("invalid host name " + quoted(name));
    ip = read_ip(*ascii);
    if (!ip && ends_in_number(*ascii)) return error("invalid IPv4 address " + quoted(name));
    if (!ip && !is_host_name(*ascii)) return error("invalid host name " + quoted(name));
    host = std::move(*ascii);
  }
  std::uint16_t port = default_port(s);
  if (port_as_written.size() > 1) {
    const auto written = text::parse_port(port_as_written.substr(1));
    if (!written) return error("invalid port " + quoted(port_as_written) + " after host");
    port = *written;
  }
  return make_destination(s, std::move(host), ip, port);
}

}  // namespace tiwo::uri
