#include "net/proxy_choice.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

bool is_loopback(const uri::destination& target) {
  if (!target.ip) return target.host == "localhost";
  ip::address a = *target.ip;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a.is_loopback();
}

}  // namespace

result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, const uri::destination& target) {
  using choice = std::optional<proxy>;
  const bool http = target.scheme == uri::scheme::http;
  if (!http && target.scheme != uri::scheme::https) return choice{};

  const proxy_setting& setting = http ? settings.http : settings.https;
  if (!setting) return choice{};
  if (is_loopback(target)) return choice{};
  if (settings.exclusions.excludes(target)) return choice{};

  // Under a web server, HTTP_PROXY may come from a request's "Proxy:" field,
  // so a client must not trust it for plain http.
  if (http && settings.cgi) return error("the HTTP proxy setting is not used in a CGI environment");
  if (!*setting) return setting->err();
  return choice{setting->value()};
}

}  // namespace tiwo::net
