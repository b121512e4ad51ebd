#include "net/no_proxy.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include "net/ip_literal.hpp"
#include "platform/idna.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

struct parsed_ip {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string_view unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<parsed_ip> parse_ip(std::string_view text) {
  const auto literal = parse_ip_literal(text);
  if (!literal) return std::nullopt;
  const ip::address a = *literal;
  parsed_ip p;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), p.bytes.begin());
  } else {
    p.v6 = true;
    p.bytes = a.to_v6().to_bytes();
  }
  return p;
}

// A decimal number in [min, max], all of text.
std::optional<unsigned> parse_number(std::string_view text, unsigned min, unsigned max) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    return std::nullopt;
  return v;
}

bool prefix_matches(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                    int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, ++i)
    if (a[i] != b[i]) return false;
  if (bits == 0) return true;
  unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
  return (a[i] & mask) == (b[i] & mask);
}

}  // namespace

no_proxy_list no_proxy_list::parse(std::string_view value) {
  no_proxy_list list;
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string entry = lower(trim(value.substr(0, comma)));
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      list.all_ = true;
      continue;
    }

    // CIDR range.
    if (std::size_t slash = entry.find('/'); slash != std::string::npos) {
      auto addr = parse_ip(entry.substr(0, slash));
      if (!addr) continue;
      auto bits = parse_number(std::string_view(entry).substr(slash + 1), 0, addr->v6 ? 128 : 32);
      if (!bits) continue;
      list.ips_.push_back({addr->v6, addr->bytes, static_cast<int>(*bits), 0});
      continue;
    }

    // A bare IP address; an IPv6 one is bare only without a port.
    if (auto addr = parse_ip(entry)) {
      list.ips_.push_back({addr->v6, addr->bytes, addr->v6 ? 128 : 32, 0});
      continue;
    }

    // "[v6]" or "[v6]:port".
    std::string_view rest = entry;
    std::uint16_t port = 0;
    if (rest.front() == '[') {
      std::size_t close = rest.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view after = rest.substr(close + 1);
      auto addr = parse_ip(rest.substr(1, close - 1));
      if (!addr || !addr->v6) continue;
      if (!after.empty()) {
        auto p = after.front() == ':' ? parse_number(after.substr(1), 1, 65535) : std::nullopt;
        if (!p) continue;
        port = static_cast<std::uint16_t>(*p);
      }
      list.ips_.push_back({true, addr->bytes, 128, port});
      continue;
    }

    // "host:port", where host is an IPv4 address or a name.
    if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
      auto p = parse_number(rest.substr(colon + 1), 1, 65535);
      if (!p) continue;
      port = static_cast<std::uint16_t>(*p);
      rest = rest.substr(0, colon);
      if (auto addr = parse_ip(rest)) {
        if (addr->v6) continue;  // an IPv6 address with a port needs brackets
        list.ips_.push_back({false, addr->bytes, 32, port});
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
    if (rest.empty()) continue;
    auto ascii = platform::host_to_ascii(rest);
    n.name = ascii ? std::move(*ascii) : std::string(rest);
    list.names_.push_back(std::move(n));
  }
  return list;
}

bool no_proxy_list::excludes(std::string_view host, std::uint16_t port) const {
  if (all_) return true;
  auto port_ok = [port](std::uint16_t want) { return want == 0 || want == port; };

  std::string_view bare = unbracket(host);
  if (auto addr = parse_ip(bare)) {
    // IP targets meet only IP entries: a name entry "0.1" must not match 10.0.0.1.
    return std::any_of(ips_.begin(), ips_.end(), [&](const ip_entry& e) {
      return e.v6 == addr->v6 && port_ok(e.port) && prefix_matches(e.bytes, addr->bytes, e.prefix);
    });
  }

  auto ascii = platform::host_to_ascii(host);
  std::string name = ascii ? std::move(*ascii) : lower(host);
  return std::any_of(names_.begin(), names_.end(), [&](const name_entry& e) {
    if (!port_ok(e.port)) return false;
    bool is_sub = name.size() > e.name.size() && name.ends_with(e.name) &&
                  name[name.size() - e.name.size() - 1] == '.';
    return is_sub || (!e.subdomains_only && name == e.name);
  });
}

}  // namespace tiwo::net
