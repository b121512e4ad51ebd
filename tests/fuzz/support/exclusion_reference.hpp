#pragma once
// A plain reading of a proxy exclusion list, sharing nothing with the
// client's: its own address readers (RFC 3986's IPv4address with its
// dec-octet, and IPv6address, the text forms of RFC 4291 section 2.2), its own
// ranges and its own name matching.
//
// The list: split at commas; each entry trimmed and lower-cased; empty
// entries skipped. "*" excludes every target. An entry with a '/' is a range,
// address "/" prefix length. "[v6]" or "[v6]:port" is an IPv6 address; an
// address without brackets is one with any port, and an IPv4 address may
// take ":port" (an IPv6 one may not: its last group would read as a port).
// Anything else is a name, with ":port" or without; ".name" and "*.name"
// match the subdomains of name only, "name" the name too. Address entries
// match only targets written as addresses, names only names. A broken
// address, range or port drops its entry. Ports: 1 to 65535, digits only.
//
// ASCII only: where a verdict would turn on a name's IDNA form (a non-ASCII
// target or name entry), the reading gives none.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tiwo::fuzz::exclusion_reference {

struct address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
  unsigned width() const { return v6 ? 128 : 32; }
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits only, at most max; nothing for an empty or longer text or a sign.
inline std::optional<unsigned long> decimal(std::string_view digits, unsigned long max) {
  if (digits.empty()) return std::nullopt;
  unsigned long v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

// dec-octet: 0 to 255 without a leading zero.
inline std::optional<std::uint8_t> dec_octet(std::string_view s) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  const auto v = decimal(s, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// IPv4address = dec-octet "." dec-octet "." dec-octet "." dec-octet
inline std::optional<std::array<std::uint8_t, 4>> ipv4_bytes(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? s.find('.') : std::string_view::npos;
    if (i < 3 && dot == std::string_view::npos) return std::nullopt;
    const auto octet = dec_octet(s.substr(0, dot));
    if (!octet) return std::nullopt;
    out[static_cast<std::size_t>(i)] = *octet;
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return out;
}

inline std::optional<address> read_ipv4(std::string_view s) {
  const auto b = ipv4_bytes(s);
  if (!b) return std::nullopt;
  address a;
  for (std::size_t i = 0; i < 4; ++i) a.bytes[i] = (*b)[i];
  return a;
}

// The 16-bit groups of one side of "::" (or of the whole address without
// it), an IPv4 address allowed as the last piece when last_may_be_v4.
inline std::optional<std::vector<std::uint16_t>> groups(std::string_view s, bool last_may_be_v4) {
  std::vector<std::uint16_t> out;
  if (s.empty()) return out;
  while (true) {
    const std::size_t colon = s.find(':');
    const std::string_view piece = s.substr(0, colon);
    const bool last = colon == std::string_view::npos;
    if (last && last_may_be_v4 && piece.find('.') != std::string_view::npos) {
      const auto v4 = ipv4_bytes(piece);
      if (!v4) return std::nullopt;
      out.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return out;
    }
    // h16 = 1*4HEXDIG
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : piece) {
      const int h = hex_value(c);
      if (h < 0) return std::nullopt;
      v = v << 4 | static_cast<unsigned>(h);
    }
    out.push_back(static_cast<std::uint16_t>(v));
    if (last) return out;
    s = s.substr(colon + 1);
  }
}

// IPv6address: eight groups, or fewer with one "::" standing for one or
// more zero groups; an IPv4 address may write the last two.
inline std::optional<address> read_ipv6(std::string_view s) {
  const std::size_t gap = s.find("::");
  std::vector<std::uint16_t> head, tail;
  if (gap == std::string_view::npos) {
    auto all = groups(s, true);
    if (!all || all->size() != 8) return std::nullopt;
    head = std::move(*all);
  } else {
    const std::string_view after = s.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    auto left = groups(s.substr(0, gap), false);
    auto right = groups(after, true);
    if (!left || !right || left->size() + right->size() > 7) return std::nullopt;
    head = std::move(*left);
    tail = std::move(*right);
  }
  address a;
  a.v6 = true;
  for (std::size_t i = 0; i < head.size(); ++i) {
    a.bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const std::size_t at = 16 - 2 * (tail.size() - i);
    a.bytes[at] = static_cast<std::uint8_t>(tail[i] >> 8);
    a.bytes[at + 1] = static_cast<std::uint8_t>(tail[i]);
  }
  return a;
}

inline std::optional<address> read_ip(std::string_view s) {
  if (auto a = read_ipv4(s)) return a;
  return read_ipv6(s);
}

inline std::string text_of(const address& a) {
  std::string out;
  if (!a.v6) {
    for (std::size_t i = 0; i < 4; ++i) out += (i ? "." : "") + std::to_string(a.bytes[i]);
    return out;
  }
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i) out += ':';
    const unsigned g = static_cast<unsigned>(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = g >> shift & 0xF;
      if (digit || started || shift == 0) out += hex[digit];
      started = started || digit;
    }
  }
  return out;
}

// Whether the first bits of a and b agree.
inline bool same_prefix(const address& a, const address& b, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((a.bytes[i / 8] & mask) != (b.bytes[i / 8] & mask)) return false;
  }
  return true;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

inline bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  while (!s.empty() && blanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && blanks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

struct entry {
  enum kind { none, all, range, name, unjudged_name } what = none;
  address addr;          // range: its address; a single address is a range of its full width
  unsigned prefix = 0;   // range
  std::string host;      // name: without its "." or "*."
  std::string below;     // name: "." and host, how its subdomains end
  bool subdomains_only = false;
  std::uint16_t port = 0;  // 0: any
};

inline std::optional<std::uint16_t> port_of(std::string_view digits) {
  const auto v = decimal(digits, 65535);
  if (!v || *v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

inline entry read_entry(std::string_view raw) {
  entry e;
  const std::string text = lower(trimmed(raw));
  std::string_view s = text;
  if (s.empty()) return e;
  if (s == "*") {
    e.what = entry::all;
    return e;
  }
  if (const auto slash = s.find('/'); slash != std::string_view::npos) {
    const auto a = read_ip(s.substr(0, slash));
    if (!a) return e;
    const auto bits = decimal(s.substr(slash + 1), a->width());
    if (!bits) return e;
    e.what = entry::range;
    e.addr = *a;
    e.prefix = static_cast<unsigned>(*bits);
    return e;
  }
  if (s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return e;
    const auto a = read_ipv6(s.substr(1, close - 1));
    const std::string_view after = s.substr(close + 1);
    std::optional<std::uint16_t> port = std::uint16_t{0};
    if (!after.empty()) port = after.front() == ':' ? port_of(after.substr(1)) : std::nullopt;
    if (!a || !port) return e;
    e.what = entry::range;
    e.addr = *a;
    e.prefix = 128;
    e.port = *port;
    return e;
  }
  if (const auto a = read_ip(s)) {
    e.what = entry::range;
    e.addr = *a;
    e.prefix = a->width();
    return e;
  }
  if (const auto colon = s.rfind(':'); colon != std::string_view::npos) {
    const auto port = port_of(s.substr(colon + 1));
    if (!port) return e;
    e.port = *port;
    s = s.substr(0, colon);
    if (const auto a = read_ipv4(s)) {
      e.what = entry::range;
      e.addr = *a;
      e.prefix = 32;
      return e;
    }
    if (read_ipv6(s)) return e;
  }
  if (s.starts_with("*.") || s.starts_with(".")) {
    s.remove_prefix(s.front() == '*' ? 2 : 1);
    e.subdomains_only = true;
  }
  if (s.empty()) return e;
  e.what = ascii(s) ? entry::name : entry::unjudged_name;
  e.host = std::string(s);
  e.below = "." + e.host;
  return e;
}

// A target as a URL writes its host: an address (an IPv6 one with brackets
// or without) or a name; nothing for what the reading cannot judge.
struct target {
  std::optional<address> addr;
  std::string name;
};

inline std::optional<target> read_target(std::string_view host) {
  target t;
  if (host.starts_with("[")) {
    if (!host.ends_with("]") || !(t.addr = read_ipv6(host.substr(1, host.size() - 2)))) return std::nullopt;
    return t;
  }
  if ((t.addr = read_ip(host))) return t;
  if (!ascii(host)) return std::nullopt;
  t.name = lower(host);
  return t;
}

// Whether e excludes t on port; nothing when that turns on an IDNA form.
inline std::optional<bool> excludes(const entry& e, const target& t, std::uint16_t port) {
  if (e.what == entry::all) return true;
  if (e.what == entry::none || (e.port != 0 && e.port != port)) return false;
  if (e.what == entry::range) return t.addr && t.addr->v6 == e.addr.v6 && same_prefix(*t.addr, e.addr, e.prefix);
  if (t.addr) return false;
  if (e.what == entry::unjudged_name) return std::nullopt;
  return t.name.ends_with(e.below) || (!e.subdomains_only && t.name == e.host);
}

inline std::vector<std::string_view> entries_of(std::string_view list) {
  std::vector<std::string_view> out;
  while (true) {
    const auto comma = list.find(',');
    out.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list = list.substr(comma + 1);
  }
}

// The list read once; a target is excluded when one entry excludes it.
class list {
 public:
  explicit list(std::string_view text) {
    for (const auto raw : entries_of(text)) entries_.push_back(read_entry(raw));
  }

  std::optional<bool> excludes(std::string_view host, std::uint16_t port) const {
    const auto t = read_target(host);
    if (!t) return std::nullopt;
    return excludes(*t, port);
  }

  std::optional<bool> excludes(const target& t, std::uint16_t port) const {
    bool open = false;
    for (const auto& e : entries_) {
      const auto v = exclusion_reference::excludes(e, t, port);
      if (v && *v) return true;
      open = open || !v;
    }
    if (open) return std::nullopt;
    return false;
  }

 private:
  std::vector<entry> entries_;
};

// Targets to try a list on: each host on each port.
struct probes {
  std::vector<std::string> hosts;
  std::vector<std::uint16_t> ports;
};

// The address with one bit (0: the highest) flipped.
inline address flipped(address a, unsigned bit) {
  a.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  return a;
}

// The first (up) or last address of a's range of prefix bits, moved one
// further out when beyond; nothing past the end of the family's space.
inline std::optional<address> edge(address a, unsigned prefix, bool last, bool beyond) {
  for (unsigned i = prefix; i < a.width(); ++i) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
    a.bytes[i / 8] = static_cast<std::uint8_t>(last ? a.bytes[i / 8] | mask : a.bytes[i / 8] & ~mask);
  }
  if (!beyond) return a;
  for (unsigned i = a.width() / 8; i-- > 0;) {
    const std::uint8_t before = a.bytes[i];
    a.bytes[i] = static_cast<std::uint8_t>(last ? before + 1 : before - 1);
    if (before != (last ? 0xFF : 0x00)) return a;
  }
  return std::nullopt;
}

// Targets made from one entry: what its text names, read whole and cut at
// each place a reading might cut it (port, range, brackets, subdomain mark),
// with and without a subdomain; a range's edges and the addresses just
// outside them; on its own port, the next one and the usual ones.
inline probes probes_for(std::string_view raw) {
  const std::string text = lower(trimmed(raw));
  const entry e = read_entry(raw);
  std::vector<std::string> hosts;
  auto add_cuts = [&hosts](std::string_view s) {
    hosts.emplace_back(s);
    if (const auto c = s.rfind(':'); c != std::string_view::npos) hosts.emplace_back(s.substr(0, c));
    if (const auto c = s.find('/'); c != std::string_view::npos) hosts.emplace_back(s.substr(0, c));
    if (s.starts_with("[")) hosts.emplace_back(s.substr(1, s.find(']') - 1));
    if (s.starts_with("*.")) hosts.emplace_back(s.substr(2));
    if (s.starts_with(".")) hosts.emplace_back(s.substr(1));
  };
  add_cuts(text);
  if (const auto c = text.rfind(':'); c != std::string::npos) add_cuts(std::string_view(text).substr(0, c));
  if (e.what == entry::name) hosts.push_back(e.host);
  const std::size_t plain = hosts.size();
  for (std::size_t i = 0; i < plain; ++i) {
    if (hosts[i].empty()) continue;
    hosts.push_back("sub." + hosts[i]);
    hosts.push_back("x" + hosts[i]);
    hosts.push_back(hosts[i].substr(1));
    if (read_ipv6(hosts[i])) hosts.push_back("[" + hosts[i] + "]");
  }
  if (e.what == entry::name) {
    std::string shouted = "SUB." + e.host;
    for (char& c : shouted)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hosts.push_back(shouted);
  }
  if (e.what == entry::all) hosts.insert(hosts.end(), {"anything.example", "10.1.2.3", "[::1]"});
  if (e.what == entry::range) {
    std::vector<address> near{e.addr, flipped(e.addr, e.addr.width() - 1)};
    if (e.prefix > 0) near.push_back(flipped(e.addr, e.prefix - 1));
    for (const bool last : {false, true})
      for (const bool beyond : {false, true})
        if (const auto a = edge(e.addr, e.prefix, last, beyond)) near.push_back(*a);
    for (const auto& a : near) {
      hosts.push_back(a.v6 ? "[" + text_of(a) + "]" : text_of(a));
      if (a.v6) hosts.push_back(text_of(a));
      // The same bits in the other family.
      if (!a.v6) hosts.push_back("[::ffff:" + text_of(a) + "]");
      if (a.v6) hosts.push_back(std::to_string(a.bytes[12]) + "." + std::to_string(a.bytes[13]) + "." +
                                std::to_string(a.bytes[14]) + "." + std::to_string(a.bytes[15]));
    }
  }
  // Each host once, in the order made (a long list's share takes the first):
  // the cuts above often meet.
  probes out;
  std::set<std::string_view> seen;
  for (const auto& h : hosts)
    if (seen.insert(h).second) out.hosts.push_back(h);
  const std::uint16_t own = e.port ? e.port : 8080;
  out.ports = {own, static_cast<std::uint16_t>(own == 65535 ? 1 : own + 1), 80, 443};
  std::sort(out.ports.begin(), out.ports.end());
  out.ports.erase(std::unique(out.ports.begin(), out.ports.end()), out.ports.end());
  return out;
}

}  // namespace tiwo::fuzz::exclusion_reference
