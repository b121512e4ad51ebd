#include "net/proxy_choice.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <string>

#include "net/ip_literal.hpp"
#include "net/no_proxy.hpp"
#include "platform/idna.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

bool equals_lower(std::string_view a, std::string_view lower_b) {
  return a.size() == lower_b.size() &&
         std::equal(a.begin(), a.end(), lower_b.begin(), [](char x, char y) {
           return ((x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x) == y;
         });
}

bool is_loopback(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto literal = parse_ip_literal(host);
  if (!literal) {
    auto name = platform::host_to_ascii(host);
    return name && *name == "localhost";
  }
  ip::address a = *literal;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a.is_loopback();
}

}  // namespace

result<std::optional<proxy_url>> choose_proxy(const proxy_settings& settings, std::string_view scheme,
                                              std::string_view host, std::uint16_t effective_port) {
  using choice = std::optional<proxy_url>;
  bool http = equals_lower(scheme, "http");
  if (!http && !equals_lower(scheme, "https")) return choice{};

  const std::string& setting = http ? settings.http_proxy : settings.https_proxy;
  if (setting.empty()) return choice{};
  auto proxy = parse_proxy(setting);
  if (!proxy) return choice{};

  if (is_loopback(host)) return choice{};
  if (no_proxy_list::parse(settings.no_proxy).excludes(host, effective_port)) return choice{};

  // Under a web server, HTTP_PROXY may come from a request's "Proxy:" field,
  // so a client must not trust it for plain http.
  if (http && settings.cgi) return error("the HTTP proxy setting is not used in a CGI environment");

  const std::string& s = proxy->scheme;
  if (s != "http" && s != "https" && s != "socks5" && s != "socks5h")
    return error("proxyconnect tcp: unsupported proxy scheme \"" + s + "\"");
  return choice{std::move(*proxy)};
}

}  // namespace tiwo::net
