/*
 * Reads the proxy variables, parses each into a typed setting and picks the proxy for one
 * destination. A broken setting is not reported while parsing: its error is stored in the settings
 * and comes out of choose_proxy only for a hop that would have used it.
 */
#include "net/proxy_settings.hpp"

#include "platform/environment.hpp"
#include "text.hpp"
#include "uri/url.hpp"

namespace tiwo::net {

namespace {

std::string first_set(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = platform::environment_variable(name);
    // An empty variable counts as unset, so HTTP_PROXY="" still lets http_proxy through.
    if (v && !v->empty()) return std::move(*v);
  }
  return {};
}

namespace ip = boost::asio::ip;

bool is_loopback(const uri::destination& destination) {
  if (!destination.ip) return destination.host == "localhost";
  ip::address a = *destination.ip;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a.is_loopback();
}

}  // namespace

error proxy_failure(std::string_view cause) { return error("proxyconnect tcp: " + std::string(cause)); }

proxy_environment proxy_environment::read() {
  proxy_environment e;
  e.http_proxy = first_set("HTTP_PROXY", "http_proxy");
  e.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
  e.no_proxy = first_set("NO_PROXY", "no_proxy");
  const auto method = platform::environment_variable("REQUEST_METHOD");
  e.cgi = method && !method->empty();
  return e;
}

configured_proxy parse_proxy(std::string_view setting) {
  // Nothing configured is an empty optional, distinct from the engaged optional holding an error
  // that the failures below return.
  if (setting.empty()) return std::nullopt;
  // A setting that gives no proxy fails every hop that would use it: a
  // proxy the user configured is never silently bypassed.
  auto read = uri::proxy_address::read(setting);
  if (!read) return proxy_failure("invalid proxy setting " + read.err().text);
  const auto& destination = read->destination();
  if (!destination)
    return proxy_failure("invalid proxy setting " + text::quoted(read->in_failures()) + ": " + destination.err().text);
  return proxy{destination.value(), read->credentials()};
}

proxy_settings proxy_settings::parse(const proxy_environment& env) {
  proxy_settings s;
  s.http = parse_proxy(env.http_proxy);
  s.https = parse_proxy(env.https_proxy);
  s.exclusions = no_proxy_list::parse(env.no_proxy);
  s.cgi = env.cgi;
  return s;
}

const proxy_settings& environment_proxy_settings() {
  // Initialised once even when several threads make the first call together; later changes to the
  // environment have no effect.
  static const proxy_settings settings = proxy_settings::parse(proxy_environment::read());
  return settings;
}

result<std::optional<proxy>> choose_proxy(const proxy_settings& settings, const uri::destination& destination) {
  using choice = std::optional<proxy>;
  const bool http = destination.scheme == uri::scheme::http;
  // An empty choice is a success that means a direct connection, not a failure.
  if (!http && destination.scheme != uri::scheme::https) return choice{};

  const configured_proxy& configured = http ? settings.http : settings.https;
  if (!configured) return choice{};
  // Loopback and excluded targets leave before the two failures below, so they connect directly
  // even when the setting is broken or the process runs under CGI.
  if (is_loopback(destination)) return choice{};
  if (settings.exclusions.excludes(destination)) return choice{};

  // Under a web server, HTTP_PROXY may come from a request's "Proxy:" field,
  // so a client must not trust it for plain http.
  if (http && settings.cgi) return error("the HTTP proxy setting is not used in a CGI environment");
  // The outer optional is known to be engaged here; this tests the result inside it.
  if (!*configured) return configured->err();
  return choice{configured->value()};
}

}  // namespace tiwo::net
