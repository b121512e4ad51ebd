#include "net/proxy_settings.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/pct_string_view.hpp>

#include <algorithm>

#include "platform/environment.hpp"
#include "platform/idna.hpp"
#include "text.hpp"
#include "uri_split.hpp"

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

// text's escapes decoded; nullopt when one is broken.
std::optional<std::string> decoded(std::string_view text) {
  const auto escaped = urls::make_pct_string_view(text);
  if (!escaped) return std::nullopt;
  return escaped->decode();
}

// The setting as a reason quotes it, with its password shown as "***".
std::string shown(std::string_view setting, std::string_view read) {
  const auto authority = uri::split_uri(read).authority;
  const auto userinfo = authority ? uri::split_authority(*authority).userinfo : std::nullopt;
  const auto colon = userinfo ? userinfo->find(':') : std::string_view::npos;
  if (colon == std::string_view::npos) return text::quoted(setting);
  // read is setting, or "http://" followed by it.
  const std::size_t added = read.size() - setting.size();
  const auto userinfo_at = static_cast<std::size_t>(userinfo->data() - read.data()) - added;
  const std::size_t begin = userinfo_at + colon + 1;
  const std::size_t end = userinfo_at + userinfo->size();
  return text::quoted(std::string(setting.substr(0, begin)) + "***" + std::string(setting.substr(end)));
}

result<proxy> from_parts(std::string_view scheme_text, const uri::authority_parts& a) {
  proxy p;
  const std::string scheme = text::ascii_lower(scheme_text);
  if (scheme == "http") p.scheme = proxy_scheme::http;
  else if (scheme == "https") p.scheme = proxy_scheme::https;
  else if (scheme == "socks5") p.scheme = proxy_scheme::socks5;
  else if (scheme == "socks5h") p.scheme = proxy_scheme::socks5h;
  else return unusable("unsupported proxy scheme " + text::quoted(scheme));

  // What the host is, by the grammar of RFC 3986: "10.0.0.1.example" is a name.
  switch (uri::kind_of_host(a.host)) {
    case uri::host_kind::ip_literal: {
      const std::string_view inside = text::unbracket(a.host);
      if (!urls::parse_ipv6_address(inside)) return unusable("unsupported proxy host");
      p.host = text::ascii_lower(inside);
      p.host_is_ip = true;
      break;
    }
    case uri::host_kind::ipv4:
      p.host = a.host;
      p.host_is_ip = true;
      break;
    case uri::host_kind::name: {
      const auto name = decoded(a.host);
      if (!name || has_control_or_space(*name)) return unusable("invalid character in the proxy's host name");
      auto ascii = platform::host_to_ascii(*name);
      if (!ascii) return unusable("invalid proxy host name");
      p.host = std::move(*ascii);
      break;
    }
  }

  switch (p.scheme) {
    case proxy_scheme::http: p.port = 80; break;
    case proxy_scheme::https: p.port = 443; break;
    case proxy_scheme::socks5:
    case proxy_scheme::socks5h: p.port = 1080; break;
  }
  if (a.port && !a.port->empty()) {
    const auto port = text::parse_port(*a.port);
    if (!port) return unusable("invalid proxy port");
    p.port = *port;
  }

  if (a.userinfo) {
    const auto colon = a.userinfo->find(':');
    p.user = decoded(a.userinfo->substr(0, colon));
    if (colon != std::string_view::npos) p.password = decoded(a.userinfo->substr(colon + 1));
    if (!p.user || (colon != std::string_view::npos && !p.password)) return unusable("invalid proxy user information");
  }
  return p;
}

// Reads text, which is setting or "http://" and setting, as a proxy URL:
// nothing when it is not a URL with an authority at all, the cause when it
// is one that cannot be used. Its parts are the ones RFC 3986 reads (Boost.URL
// 1.81 ends "socks5h://10.0.0.1.example:1080" after "10.0.0.1").
proxy_setting read_url(std::string_view setting, std::string_view text) {
  if (!urls::parse_uri(text)) return std::nullopt;
  const auto parts = uri::split_uri(text);
  if (!parts.scheme || !parts.authority) return std::nullopt;
  // "user@a@b:3128" is refused as "http://user@a@b:3128" would be.
  if (!uri::authority_is_clean(text)) return unusable("invalid proxy user information");
  const auto authority = uri::split_authority(*parts.authority);
  if (!authority.well_formed) return unusable("invalid proxy URL");
  // "http://${PROXY_HOST}:3128" with the variable unset: never a direct connection.
  if (authority.host.empty()) return unusable("no host in proxy setting " + shown(setting, text));
  return from_parts(*parts.scheme, authority);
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
  if (!uri::authority_is_clean(setting)) return unusable("invalid proxy user information");
  if (setting.find("://") != std::string_view::npos) return read_url(setting, setting);
  // "proxy.example:3128" and "10.0.0.1:3128" have no scheme: they name an HTTP proxy.
  return read_url(setting, "http://" + std::string(setting));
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
