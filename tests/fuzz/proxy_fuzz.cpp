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
// - each entry of the list, alone, and the whole list exclude exactly what a
//   plain reading that shares nothing with the client's says
//   (support/exclusion_reference.hpp), on targets made from each entry: its
//   text read whole and cut where a reading might cut it, subdomains and
//   names that merely end the same, a range's edges and the addresses just
//   outside, its own port and others; and on the given host.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/no_proxy.hpp"
#include "net/proxy_settings.hpp"
#include "support/authority.hpp"
#include "support/check.hpp"
#include "support/exclusion_reference.hpp"
#include "uri/reader.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

bool has_blank_or_control(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7f) return true;
  return false;
}

bool distinctive(std::string_view secret, std::string_view within) {
  if (secret.size() < 4 || secret.find('*') != std::string_view::npos) return false;
  return within.find(secret) == within.rfind(secret);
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

// The target host:port as the client hands it to the list: the destination
// the URL reader makes of it; none for a host no URL could name, which never
// reaches the list.
std::optional<uri::destination> target_of(const std::string& host, std::uint16_t port) {
  const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = (bare_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  if (authority.find_first_of("/?#@") != std::string::npos) return std::nullopt;
  auto target = uri::destination_of(uri::scheme::http, uri::split_authority(authority));
  if (!target) return std::nullopt;
  return std::move(target.value());
}

// The client's list against the plain reading (support/exclusion_reference.hpp)
// on one target; the reading may leave a verdict open (an IDNA form).
void check_target(const net::no_proxy_list& list, const exclusion_reference::list& reading, std::string_view text,
                  const exclusion_reference::probe& p) {
  const auto want = reading.excludes(p.host, p.port);
  const auto target = target_of(p.host, p.port);
  if (!want || !target || list.excludes(*target) == *want) return;
  broken(*want ? "the list does not exclude what it names" : "the list excludes what it does not name",
         std::string(text) + "  vs  " + p.host + ":" + std::to_string(p.port));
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

  // Each entry alone on the targets made from it, then the whole list on
  // the given target and on those (a share of each entry's for a long list).
  const auto entries = exclusion_reference::entries_of(exclusions);
  const std::size_t share = entries.size() <= 8 ? std::size_t(-1) : std::max<std::size_t>(1, 256 / entries.size());
  std::vector<exclusion_reference::probe> probes{{std::string(target), 80}, {std::string(target), 443}};
  for (const auto entry : entries) {
    const auto alone = net::no_proxy_list::parse(entry);
    const exclusion_reference::list reading(entry);
    const auto made = exclusion_reference::probes_for(entry);
    for (const auto& p : made) check_target(alone, reading, entry, p);
    probes.insert(probes.end(), made.begin(), made.begin() + static_cast<long>(std::min(made.size(), share)));
  }
  const exclusion_reference::list reading(exclusions);
  const auto whole = net::no_proxy_list::parse(exclusions);
  for (const auto& p : probes) {
    check_target(whole, reading, exclusions, p);
    check_target(settings.exclusions, reading, exclusions, p);
  }
  return 0;
}
