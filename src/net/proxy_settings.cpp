#include "net/proxy_settings.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

#include "platform/environment.hpp"
#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::net {

namespace urls = boost::urls;

namespace {

std::string first_set(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = platform::environment_variable(name);
    if (v && !v->empty()) return std::move(*v);
  }
  return {};
}

error unusable(std::string_view why) { return error("proxyconnect tcp: " + std::string(why)); }

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

result<proxy> from_view(const urls::url_view& u) {
  proxy p;
  const std::string scheme = text::ascii_lower(u.scheme());
  if (scheme == "http") p.scheme = proxy_scheme::http;
  else if (scheme == "https") p.scheme = proxy_scheme::https;
  else if (scheme == "socks5") p.scheme = proxy_scheme::socks5;
  else if (scheme == "socks5h") p.scheme = proxy_scheme::socks5h;
  else return unusable("unsupported proxy scheme " + text::quoted(scheme));

  if (u.host_type() == urls::host_type::name) {
    const std::string decoded = u.host_name();
    if (has_control_or_space(decoded)) return unusable("invalid character in the proxy's host name");
    auto ascii = platform::host_to_ascii(decoded);
    if (!ascii) return unusable("invalid proxy host name");
    p.host = std::move(*ascii);
  } else if (u.host_type() == urls::host_type::ipv4 || u.host_type() == urls::host_type::ipv6) {
    p.host = u.host_address();  // without brackets
    p.host_is_ip = true;
  } else {
    return unusable("unsupported proxy host");
  }

  switch (p.scheme) {
    case proxy_scheme::http: p.port = 80; break;
    case proxy_scheme::https: p.port = 443; break;
    case proxy_scheme::socks5:
    case proxy_scheme::socks5h: p.port = 1080; break;
  }
  // The URL reader's own port number wraps around above 65535.
  if (u.has_port() && !u.port().empty()) {
    const auto port = text::parse_port(u.port());
    if (!port) return unusable("invalid proxy port");
    p.port = *port;
  }

  if (u.has_userinfo()) {
    p.user = u.user();
    if (u.has_password()) p.password = u.password();
  }
  return p;
}

// Reads text as a proxy URL: nothing when the URL reader does not take it as
// one with a host; the cause when it takes it otherwise than RFC 3986 does
// (Boost.URL 1.81 ends "socks5h://10.0.0.1.example:1080" after "10.0.0.1"
// and takes the rest for a path without its "/").
proxy_setting read_url(std::string_view text) {
  auto u = urls::parse_uri(text);
  if (!u || !u->has_authority() || u->host().empty()) return std::nullopt;
  if (!text::split_as_rfc3986(text, std::string_view(u->encoded_authority()), u->encoded_path()))
    return unusable("invalid proxy URL");
  return from_view(*u);
}

}  // namespace

std::string proxy::describe() const {
  std::string_view name;
  switch (scheme) {
    case proxy_scheme::http: name = "http"; break;
    case proxy_scheme::https: name = "https"; break;
    case proxy_scheme::socks5: name = "socks5"; break;
    case proxy_scheme::socks5h: name = "socks5h"; break;
  }
  const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(name) + "://" + bracketed + ":" + std::to_string(port);
}

proxy_environment proxy_environment::read() {
  proxy_environment e;
  e.http_proxy = first_set("HTTP_PROXY", "http_proxy");
  e.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
  e.no_proxy = first_set("NO_PROXY", "no_proxy");
  const auto method = platform::environment_variable("REQUEST_METHOD");
  e.cgi = method && !method->empty();
  return e;
}

proxy_setting parse_proxy(std::string_view setting) {
  if (setting.empty()) return std::nullopt;
  // Blanks and control bytes never belong in a proxy setting; one that holds
  // them is not silently passed over.
  if (has_control_or_space(setting)) return unusable("invalid character in the proxy setting");
  // A user name must not hide another host: the authority splits as RFC
  // 3986 splits it, or the setting is refused (never silently passed over).
  if (!text::authority_is_clean(setting)) return unusable("invalid proxy user information");
  if (setting.find("://") != std::string_view::npos) return read_url(setting);
  // "proxy.example:3128" and "10.0.0.1:3128" have no scheme: they name an HTTP proxy.
  return read_url("http://" + std::string(setting));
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
  static const proxy_settings settings = proxy_settings::parse(proxy_environment::read());
  return settings;
}

}  // namespace tiwo::net
