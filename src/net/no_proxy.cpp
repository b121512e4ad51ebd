/*
 * Turns the exclusion text into a match-all flag, a list of address ranges and a list of names,
 * then tests destinations against them. Parsing tries the entry forms in a fixed order, and an
 * entry that fits one form badly is dropped without being tried as the next. A destination with an
 * address is compared with the ranges only, any other with the names only.
 */
#include "net/no_proxy.hpp"

#include <algorithm>
#include <optional>

#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

// The range of one address and prefix length, or nothing when the length does not fit the family.
std::optional<std::variant<ip::network_v4, ip::network_v6>> range_of(const ip::address& a, std::uint64_t bits) {
  if (a.is_v4()) {
    if (bits > 32) return std::nullopt;
    return ip::network_v4(a.to_v4(), static_cast<unsigned short>(bits));
  }
  if (bits > 128) return std::nullopt;
  return ip::network_v6(a.to_v6(), static_cast<unsigned short>(bits));
}

bool contains(const std::variant<ip::network_v4, ip::network_v6>& range, const ip::address& a) {
  if (const auto* v4 = std::get_if<ip::network_v4>(&range)) {
    if (!a.is_v4()) return false;
    const auto mask = v4->netmask().to_uint();
    return (a.to_v4().to_uint() & mask) == (v4->address().to_uint() & mask);
  }
  const auto& v6 = std::get<ip::network_v6>(range);
  if (!a.is_v6()) return false;
  const auto want = v6.address().to_bytes();
  const auto have = a.to_v6().to_bytes();
  unsigned bits = v6.prefix_length();
  for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    // Whole bytes compare in full, the last one by its high bits: for /20 the masks are 0xFF, 0xFF
    // and 0xF0, and for /0 the loop never runs and every IPv6 address matches.
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((want[i] & mask) != (have[i] & mask)) return false;
  }
  return true;
}

}  // namespace

no_proxy_list no_proxy_list::parse(std::string_view value) {
  no_proxy_list list;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string entry = text::ascii_lower(text::trim(value.substr(0, comma)));
    // Moved past the entry before any continue below, so a skipped entry cannot stall the loop.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      list.all_ = true;
      continue;
    }

    // CIDR range.
    if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
      const auto addr = uri::read_ip(std::string_view(entry).substr(0, slash));
      const auto bits = text::parse_decimal(std::string_view(entry).substr(slash + 1), 128);
      if (!addr || !bits) continue;
      if (auto range = range_of(*addr, *bits)) list.ips_.push_back({*range, 0});
      continue;
    }

    // A bare IP address; an IPv6 one is bare only without a port.
    if (const auto addr = uri::read_ip(entry)) {
      list.ips_.push_back({*range_of(*addr, addr->is_v4() ? 32 : 128), 0});
      continue;
    }

    // "[v6]" or "[v6]:port".
    std::string_view rest = entry;
    std::uint16_t port = 0;
    if (rest.front() == '[') {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) continue;
      const std::string_view after = rest.substr(close + 1);
      // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give
      // "::1", and ":8080" is left for the port.
      const auto addr = uri::read_ip(rest.substr(1, close - 1));
      if (!addr || !addr->is_v6()) continue;
      if (!after.empty()) {
        const auto p = after.front() == ':' ? text::parse_port(after.substr(1)) : std::nullopt;
        if (!p) continue;
        port = *p;
      }
      list.ips_.push_back({*range_of(*addr, 128), port});
      continue;
    }

    // "host:port", where host is an IPv4 address or a name.
    if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      const auto p = text::parse_port(rest.substr(colon + 1));
      if (!p) continue;
      port = *p;
      rest = rest.substr(0, colon);
      if (const auto addr = uri::read_ip(rest)) {
        if (addr->is_v6()) continue;  // an IPv6 address with a port needs brackets
        list.ips_.push_back({*range_of(*addr, 32), port});
        continue;
      }
    }

    name_entry n;
    n.port = port;
    if (rest.starts_with("*.")) {
      rest.remove_prefix(2);
      n.subdomains_only = true;
    } else if (rest.starts_with(".")) {
      rest.remove_prefix(1);
      n.subdomains_only = true;
    }
    // Entries such as "." or "*." end up empty here; kept, an empty name would be a suffix of
    // every host and match those ending in a dot.
    if (rest.empty()) continue;
    auto ascii = platform::host_to_ascii(rest);
    // When the conversion fails, the lower-cased text is kept as the name, so the entry still
    // takes part in matching.
    n.name = ascii ? std::move(*ascii) : std::string(rest);
    list.names_.push_back(std::move(n));
  }
  return list;
}

bool no_proxy_list::excludes(const uri::destination& destination) const {
  if (all_) return true;
  const std::uint16_t port = destination.port;
  auto port_ok = [port](std::uint16_t want) { return want == 0 || want == port; };

  if (destination.ip) {
    // IP targets meet only IP entries: a name entry "0.1" must not match 10.0.0.1.
    return std::any_of(ips_.begin(), ips_.end(),
                       [&](const ip_entry& e) { return port_ok(e.port) && contains(e.range, *destination.ip); });
  }

  const std::string& name = destination.host;
  return std::any_of(names_.begin(), names_.end(), [&](const name_entry& e) {
    if (!port_ok(e.port)) return false;
    // The dot keeps matches on label boundaries: for entry "b.com", host "a.b.com" has it at index
    // 7 - 5 - 1 = 1, while "ab.com" has "a" at index 0. The size test comes first so that the
    // index cannot wrap around.
    const bool is_sub =
        name.size() > e.name.size() && name.ends_with(e.name) && name[name.size() - e.name.size() - 1] == '.';
    return is_sub || (!e.subdomains_only && name == e.name);
  });
}

}  // namespace tiwo::net
