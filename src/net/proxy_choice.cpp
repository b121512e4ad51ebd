#include "net/proxy_choice.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

bool is_loopback(const uri::destination& destination) {
  if (!destination.ip) return destination.host == "localhost";
  ip::address a = *destination.ip;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a.is_loopback();
}

}  // namespace

result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, const uri::destination& destination) {
  using choice = std::optional<proxy>;
  const bool http = destination.scheme == uri::scheme::http;
  if (!http && destination.scheme != uri::scheme::https) return choice{};

  const configured_proxy& configured = http ? settings.http : settings.https;
  if (!configured) return choice{};
  if (is_loopback(destination)) return choice{};
  if (settings.exclusions.excludes(destination)) return choice{};

  // Under a web server, HTTP_PROXY may come from a request's "Proxy:" field,
  // so a client must not trust it for plain http.
  if (http && settings.cgi) return error("the HTTP proxy setting is not used in a CGI environment");
  if (!*configured) return configured->err();
  return choice{configured->value()};
}

}  // namespace tiwo::net
