// Proxy settings and the exclusion list. Input: lines; the first is a proxy
// setting (parse_proxy), the second an exclusion list (no_proxy_list), the
// third a host to test against that list; all three also go through
// proxy_settings::parse as the environment would give them.
//
// Invariants:
// - a setting that gives a proxy names it as RFC 3986 reads the setting (or
//   "http://" and the setting, when that does not read with a host): the same scheme, host,
//   port (or the scheme's), user and password, decoded; its authority holds
//   one '@' at most; the host has no blank or control byte; an error line is
//   printable and shows no password;
// - every entry of the list that reads matches what it says on hosts made
//   from it: a name itself (unless "*." or "." asks for subdomains only) and
//   its subdomains, not a name that merely ends the same; an address itself
//   and not its neighbour, a range its first and last address and not the
//   one beside; only its port when it gives one. An entry that does not read
//   (a bad port, range or address) excludes nothing;
// - a list excludes a host exactly when one of its entries does.

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/no_proxy.hpp"
#include "net/proxy_settings.hpp"
#include "uri/address.hpp"
#include "uri/reader.hpp"
#include "support/authority.hpp"
#include "support/check.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;
namespace ip = boost::asio::ip;

bool has_blank_or_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7f) return true;
  return false;
}

bool distinctive(std::string_view secret, std::string_view within) {
  if (secret.size() < 4 || secret.find('*') != std::string_view::npos) return false;
  return within.find(secret) == within.rfind(secret);
}

// Whether list excludes host:port as the client asks it: with the
// destination the URL reader makes of "http://host:port"; a host no URL
// could name never reaches the list, and counts as not excluded.
bool excludes(const net::no_proxy_list& list, const std::string& host, std::uint16_t port) {
  const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = (bare_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const auto target = tiwo::uri::destination_of(tiwo::uri::scheme::http, tiwo::uri::split_authority(authority));
  return target && list.excludes(target.value());
}

bool readable_target(const std::string& host) {
  const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = (bare_v6 ? "[" + host + "]" : host) + ":80";
  return host.find_first_of("/?#@") == std::string::npos &&
         tiwo::uri::destination_of(tiwo::uri::scheme::http, tiwo::uri::split_authority(authority));
}

void check_setting(std::string_view setting) {
  const auto parsed = net::parse_proxy(setting);
  // The setting as a URL when it reads as one with a host, else "http://"
  // and the setting ("proxy.example:3128"; also "http://proxy.example:31x",
  // whose host is then "http").
  const auto direct = read_authority(setting);
  const bool reads = direct.present && direct.well_formed && !direct.host.empty();
  const std::string as_url = reads ? std::string(setting) : "http://" + std::string(setting);
  const auto a = read_authority(as_url);
  if (!parsed) return;
  if (!*parsed) {
    const std::string& line = parsed->err().text;
    check_error_line(line);
    if (a.has_password && distinctive(a.password, setting))
      check(quoted_parts(line).find(a.password) == std::string::npos, "a proxy error shows the password", line);
    return;
  }
  const net::proxy& p = parsed->value();
  check(a.present && a.at_signs <= 1 && a.well_formed && !a.host.empty(),
        "a proxy from a setting RFC 3986 does not read", setting);
  const auto& where = p.where;
  // socks5h is read as socks5: both hand the name to the proxy.
  const std::string scheme = a.scheme == "socks5h" ? "socks5" : a.scheme;
  check(scheme == tiwo::uri::name_of(where.scheme), "the proxy's scheme is not the setting's", setting);
  const auto host = named_host(a.host);
  check(host && *host == where.host, "the proxy is another host", std::string(setting) + " -> " + where.host);
  check(!where.host.empty() && !has_blank_or_control(where.host), "the proxy's host has a blank or control byte",
        where.host);
  check(where.ip.has_value() == (a.host.front() == '[' || is_ipv4_address(a.host)),
        "the proxy's host taken for an address or back", setting);
  const long default_port = scheme == "http" ? 80 : scheme == "https" ? 443 : 1080;
  const long port = a.has_port && !a.port.empty() ? port_value(a.port) : default_port;
  check(port == where.port, "the proxy's port is not the setting's", setting);

  check(p.login.has_value() == a.has_userinfo, "user information lost or invented", setting);
  if (p.login) {
    check(p.login->user == percent_decode(a.user), "another user", setting);
    check(p.login->password.has_value() == a.has_password, "a password lost or invented", setting);
    if (p.login->password) check(*p.login->password == percent_decode(a.password), "another password", setting);
  }
}

// What one entry of an exclusion list says, read plainly.
struct entry_reading {
  enum kind { dropped, all, address, range, name } what = dropped;
  std::optional<ip::address> addr;
  unsigned prefix = 0;
  std::string host;  // the name, or the text of the address
  bool subdomains_only = false;
  std::uint16_t port = 0;  // 0: any
};

std::optional<std::uint16_t> port_of(std::string_view digits) {
  const long v = port_value(digits);
  if (v < 1) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

entry_reading read_entry(std::string_view raw) {
  entry_reading r;
  const std::string e = text::ascii_lower(text::trim(raw));
  std::string_view rest = e;
  if (e == "*") {
    r.what = entry_reading::all;
    return r;
  }
  if (const auto slash = e.find('/'); slash != std::string::npos) {
    const auto addr = tiwo::uri::read_ip(rest.substr(0, slash));
    const long bits = port_value(rest.substr(slash + 1));  // digits, small enough
    if (!addr || bits < 0 || bits > (addr->is_v4() ? 32 : 128)) return r;
    r.what = entry_reading::range;
    r.addr = addr;
    r.prefix = static_cast<unsigned>(bits);
    return r;
  }
  if (const auto addr = tiwo::uri::read_ip(rest)) {
    r.what = entry_reading::address;
    r.addr = addr;
    r.prefix = addr->is_v4() ? 32 : 128;
    return r;
  }
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return r;
    const auto addr = tiwo::uri::read_ip(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!addr || !addr->is_v6()) return r;
    if (!after.empty()) {
      const auto p = after.front() == ':' ? port_of(after.substr(1)) : std::nullopt;
      if (!p) return r;
      r.port = *p;
    }
    r.what = entry_reading::address;
    r.addr = addr;
    r.prefix = 128;
    return r;
  }
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    const auto p = port_of(rest.substr(colon + 1));
    if (!p) return r;
    r.port = *p;
    rest = rest.substr(0, colon);
    if (const auto addr = tiwo::uri::read_ip(rest)) {
      if (addr->is_v6()) return r;
      r.what = entry_reading::address;
      r.addr = addr;
      r.prefix = 32;
      return r;
    }
  }
  if (rest.starts_with("*.")) {
    rest.remove_prefix(2);
    r.subdomains_only = true;
  } else if (rest.starts_with(".")) {
    rest.remove_prefix(1);
    r.subdomains_only = true;
  }
  if (rest.empty()) return r;
  r.what = entry_reading::name;
  r.host = std::string(rest);
  return r;
}

// The address with one bit (0: the highest) flipped.
ip::address flip(const ip::address& a, unsigned bit) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    b[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
    return ip::address_v4(b);
  }
  auto b = a.to_v6().to_bytes();
  b[bit / 8] ^= static_cast<unsigned char>(0x80u >> (bit % 8));
  return ip::address_v6(b);
}

struct probe {
  std::string host;
  std::uint16_t port;
};

// Checks one entry on hosts made from it; returns them for the whole-list check.
std::vector<probe> check_entry(std::string_view raw) {
  const auto list = net::no_proxy_list::parse(raw);
  const auto r = read_entry(raw);
  std::vector<probe> probes;
  auto expect = [&](const std::string& host, std::uint16_t port, bool excluded) {
    probes.push_back({host, port});
    check(excludes(list, host, port) == excluded,
          excluded ? "an entry does not exclude what it names" : "an entry excludes what it does not name",
          std::string(raw) + "  vs  " + host + ":" + std::to_string(port));
  };
  const std::uint16_t own = r.port ? r.port : 8080;
  const std::uint16_t other = own == 65535 ? 1 : own + 1;
  const bool any_port = r.port == 0;

  switch (r.what) {
    case entry_reading::all:
      expect("anything.example", 80, true);
      expect("10.1.2.3", 1, true);
      break;
    case entry_reading::range:
    case entry_reading::address: {
      const unsigned width = r.addr->is_v4() ? 32 : 128;
      auto text_of = [](const ip::address& a) { return a.is_v6() ? "[" + a.to_string() + "]" : a.to_string(); };
      expect(text_of(*r.addr), own, true);
      expect(text_of(*r.addr), other, any_port);
      if (r.addr->is_v6()) expect(r.addr->to_string(), own, true);
      if (r.prefix < width) expect(text_of(flip(*r.addr, width - 1)), own, true);
      if (r.prefix > 0) expect(text_of(flip(*r.addr, r.prefix - 1)), own, false);
      break;
    }
    case entry_reading::name: {
      const bool ascii =
          std::all_of(r.host.begin(), r.host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!ascii) break;
      auto name_probe = [&](const std::string& host, std::uint16_t port, bool excluded) {
        if (!tiwo::uri::read_ip(text::unbracket(host)) && readable_target(host)) expect(host, port, excluded);
      };
      name_probe(r.host, own, !r.subdomains_only);
      name_probe("sub." + r.host, own, true);
      name_probe("sub." + r.host, other, any_port);
      if (r.host.front() != '.') name_probe("x" + r.host, own, false);
      break;
    }
    case entry_reading::dropped: {
      // What the entry would name without its broken part excludes nothing.
      const std::string e = text::ascii_lower(text::trim(raw));
      const std::string host = e.substr(0, e.find_first_of("/]:"));
      if (!host.empty() && host != "*" && host.find(',') == std::string::npos) {
        for (const std::uint16_t port : {1, 80, 65535}) expect(host, port, false);
      }
      break;
    }
  }
  return probes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view lines[3];
  for (auto& line : lines) {
    const auto end = input.find('\n');
    line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const std::string_view setting = lines[0], exclusions = lines[1], target = lines[2];

  check_setting(setting);

  net::proxy_environment env;
  env.http_proxy = std::string(setting);
  env.https_proxy = std::string(setting);
  env.no_proxy = std::string(exclusions);
  const auto settings = net::proxy_settings::parse(env);

  std::vector<probe> probes{{std::string(target), 80}, {std::string(target), 443}};
  std::vector<std::string_view> entries;
  for (std::string_view rest = exclusions; !rest.empty();) {
    const auto comma = rest.find(',');
    entries.push_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  for (const auto entry : entries) {
    auto more = check_entry(entry);
    probes.insert(probes.end(), more.begin(), more.end());
  }
  std::vector<net::no_proxy_list> singles;
  for (const auto entry : entries) singles.push_back(net::no_proxy_list::parse(entry));
  for (const auto& p : probes) {
    bool any = false;
    for (const auto& single : singles) any = any || excludes(single, p.host, p.port);
    check(excludes(settings.exclusions, p.host, p.port) == any, "the list and its entries disagree",
          p.host + ":" + std::to_string(p.port));
  }
  return 0;
}
