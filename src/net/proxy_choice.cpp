#include "net/proxy_choice.hpp"

#include "net/ip_literal.hpp"
#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::net {

namespace {

namespace ip = boost::asio::ip;

bool is_loopback(std::string_view host) {
  const auto literal = parse_ip_literal(text::unbracket(host));
  if (!literal) {
    auto name = platform::host_to_ascii(host);
    return name && *name == "localhost";
  }
  ip::address a = *literal;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a.is_loopback();
}

}  // namespace

result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, std::string_view scheme,
                                          std::string_view host, std::uint16_t effective_port) {
  using choice = std::optional<proxy>;
  const bool http = text::iequals(scheme, "http");
  if (!http && !text::iequals(scheme, "https")) return choice{};

  const proxy_setting& setting = http ? settings.http : settings.https;
  if (!setting) return choice{};
  if (is_loopback(host)) return choice{};
  if (settings.exclusions.excludes(host, effective_port)) return choice{};

  // Under a web server, HTTP_PROXY may come from a request's "Proxy:" field,
  // so a client must not trust it for plain http.
  if (http && settings.cgi) return error("the HTTP proxy setting is not used in a CGI environment");
  if (!*setting) return setting->err();
  return choice{setting->value()};
}

}  // namespace tiwo::net
