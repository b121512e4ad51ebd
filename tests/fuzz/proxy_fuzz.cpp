// Proxy settings and the exclusion list. Input: lines; the first is a proxy
// setting (parse_proxy), the second an exclusion list (no_proxy_list), the
// third a host to test against that list; all three also go through
// proxy_settings::parse as the environment would give them.
//
// Invariants:
// - a non-empty setting gives a proxy exactly when a reading that shares
//   nothing with the client's (support/url_reference.hpp) finds one in it,
//   read as a URL when it holds "://" and as "http://" and the setting
//   otherwise: the same scheme (socks5h as socks5), host, address, port (or
//   the scheme's), user, password and Basic value; any other setting gives
//   "proxyconnect tcp: invalid proxy setting "<setting>": <reason>", a
//   printable line without the password;
// - each entry of the list, alone, and the whole list exclude exactly what a
//   plain reading that shares nothing with the client's says
//   (support/exclusion_reference.hpp), on targets made from each entry: its
//   text read whole and cut where a reading might cut it, subdomains and
//   names that merely end the same, a range's edges and the addresses just
//   outside, its own port and others; and on the given host.
//
// The mutator writes boundary ports and escapes into the input now and then
// (support/url_mutation.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/no_proxy.hpp"
#include "net/proxy_settings.hpp"
#include "support/check.hpp"
#include "support/exclusion_reference.hpp"
#include "support/scheme_name.hpp"
#include "support/url_mutation.hpp"
#include "support/url_reference.hpp"
#include "uri/url.hpp"

namespace {

using namespace tiwo;
using namespace tiwo::fuzz;

// The setting as the client reads it: as a URL when it holds "://", else
// "http://" and the setting.
std::string as_url(std::string_view setting) {
  return setting.find("://") != std::string_view::npos ? std::string(setting) : "http://" + std::string(setting);
}

// Every non-empty setting gives a proxy, or an error that names the setting
// (its password hidden) and fails each hop that would use it.
void check_setting(std::string_view setting) {
  const auto parsed = net::parse_proxy(setting);
  if (setting.empty()) {
    check(!parsed, "an empty setting gives a proxy or an error");
    return;
  }
  check(parsed.has_value(), "a setting taken for none", setting);
  const std::string text = as_url(setting);
  const auto parts = url_reference::read(text);
  const auto e = parts ? url_reference::expect(*parts, true) : url_reference::expected{};
  if (!*parsed) {
    const std::string& line = parsed->err().text;
    check(e.where != url_reference::expected::goes, "a setting that names a proxy refused",
          std::string(setting) + ": " + line);
    check_error_line(line);
    check(line.starts_with("proxyconnect tcp: invalid proxy setting \""), "a proxy error without the setting", line);
    if (const auto pw = url_reference::password_span(text)) {
      const std::string_view secret = std::string_view(text).substr(pw->begin, pw->end - pw->begin);
      if (secret.size() > 3 && secret.find('*') == std::string_view::npos &&
          text.find(secret) == text.rfind(secret))
        check(!quotes(line, secret), "a proxy error shows the password", line);
    }
    return;
  }
  const net::proxy& p = parsed->value();
  check(e.where != url_reference::expected::goes_nowhere, "a proxy from a setting that names none",
        std::string(setting) + " -> " + p.destination.host_and_port);
  check(scheme_name(p.destination.scheme) == e.scheme, "the proxy's scheme is not the setting's", setting);
  check(p.destination.port == e.port, "the proxy's port is not the setting's",
        std::string(setting) + " -> " + std::to_string(p.destination.port));
  if (e.where == url_reference::expected::goes) {
    check(p.destination.host == e.host.host, "the proxy is another host", std::string(setting) + " -> " + p.destination.host);
    check(p.destination.ip.has_value() == e.host.addr.has_value(), "the proxy's host taken for an address or back",
          std::string(setting) + " -> " + p.destination.host);
  } else {
    check(url_reference::well_formed_ascii_host(p.destination.host), "an international proxy name made into no ASCII host",
          std::string(setting) + " -> " + p.destination.host);
  }
  check(p.login.has_value() == e.login, "user information lost or invented", setting);
  if (p.login) {
    check(p.login->user == e.user, "another user", setting);
    check(p.login->password == e.password, "a password lost, invented or changed", setting);
    check(p.login->basic == e.basic, "another Basic value", p.login->basic);
  }
}

// A host to try the lists on, read once per input: the exclusion reading's
// target, and the destination a URL naming that host goes to, as the URL
// reading (support/url_reference.hpp) makes it; none for a host no URL could
// name, which never reaches the list. (The url target holds the client's
// reader to that reading, so the list gets what the reader would give.) An
// escape is left out: the exclusion reading takes hosts as written.
struct host_probe {
  std::optional<exclusion_reference::target> reading;
  std::optional<uri::destination> client;
};

std::optional<uri::destination> destination_named(const std::string& host) {
  if (host.find_first_of("/?#@%") != std::string::npos) return std::nullopt;
  const bool bare_v6 = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = bare_v6 ? "[" + host + "]" : host;
  if (!url_reference::authority_reads(authority)) return std::nullopt;
  const auto h = url_reference::read_host(authority);
  namespace ip = boost::asio::ip;
  std::optional<ip::address> address;
  if (h.what == url_reference::host_reading::ipv4)
    address = ip::address_v4({h.addr->bytes[0], h.addr->bytes[1], h.addr->bytes[2], h.addr->bytes[3]});
  else if (h.what == url_reference::host_reading::ipv6)
    address = ip::address_v6(h.addr->bytes);
  else if (h.what != url_reference::host_reading::name)
    return std::nullopt;
  return uri::make_destination(uri::scheme::http, h.host, address, 80);
}

// The hosts of one input, each read once: an input makes a few dozen hosts
// and tries each on several ports against up to three lists.
class hosts_read {
 public:
  const host_probe& of(const std::string& host) {
    auto [at, added] = read_.try_emplace(host);
    if (added) at->second = {exclusion_reference::read_target(host), destination_named(host)};
    return at->second;
  }

 private:
  std::map<std::string, host_probe> read_;
};

// The client's lists against the plain reading (support/exclusion_reference.hpp)
// on one host and each port; the reading may leave a verdict open (an IDNA form).
void check_host(hosts_read& known, std::initializer_list<const net::no_proxy_list*> lists,
                const exclusion_reference::list& reading, std::string_view text, const std::string& host,
                const std::vector<std::uint16_t>& ports) {
  const host_probe& h = known.of(host);
  if (!h.reading || !h.client) return;
  for (const auto port : ports) {
    const auto want = reading.excludes(*h.reading, port);
    if (!want) continue;
    const auto target = uri::make_destination(h.client->scheme, h.client->host, h.client->ip, port);
    for (const auto* list : lists)
      if (list->excludes(target) != *want)
        broken(*want ? "the list does not exclude what it names" : "the list excludes what it does not name",
               std::string(text) + "  vs  " + host + ":" + std::to_string(port));
  }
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

  // Each entry alone on the targets made from it (the first 64 entries of a
  // longer list), then the whole list on the given host and on those (a
  // share of each entry's hosts for a list of more than 8).
  hosts_read known;
  const auto entries = exclusion_reference::entries_of(exclusions);
  const std::size_t share = entries.size() <= 8 ? std::size_t(-1) : std::max<std::size_t>(1, 64 / entries.size());
  std::map<std::string, std::vector<std::uint16_t>> probes{{std::string(target), {80, 443}}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto made = exclusion_reference::probes_for(entries[i]);
    if (i < 64) {
      const auto alone = net::no_proxy_list::parse(entries[i]);
      const exclusion_reference::list reading(entries[i]);
      for (const auto& host : made.hosts) check_host(known, {&alone}, reading, entries[i], host, made.ports);
    }
    for (std::size_t k = 0; k < std::min(made.hosts.size(), share); ++k) {
      auto& ports = probes[made.hosts[k]];
      ports.insert(ports.end(), made.ports.begin(), made.ports.end());
    }
  }
  const exclusion_reference::list reading(exclusions);
  const auto whole = net::no_proxy_list::parse(exclusions);
  for (auto& [host, ports] : probes) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    check_host(known, {&whole, &settings.exclusions}, reading, exclusions, host, ports);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return mutate_url_text(data, size, max_size, seed);
}
