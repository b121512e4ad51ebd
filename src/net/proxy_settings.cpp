#include "net/proxy_settings.hpp"

#include <algorithm>

#include "platform/environment.hpp"
#include "text.hpp"
#include "uri/reader.hpp"
#include "uri/redaction.hpp"
#include "uri/split.hpp"

namespace tiwo::net {

namespace {

std::string first_set(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    auto v = platform::environment_variable(name);
    if (v && !v->empty()) return std::move(*v);
  }
  return {};
}

bool has_control_or_space(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// The setting as a reason quotes it, with its password shown as "***". read
// is the setting, or "http://" followed by it.
std::string shown(std::string_view setting, std::string_view read) {
  const std::string whole = uri::redacted_whole_text(read);
  return text::quoted(std::string_view(whole).substr(read.size() - setting.size()));
}

// Reads text, which is setting or "http://" and setting, as a proxy URL.
proxy_setting read_url(std::string_view setting, std::string_view text) {
  // "user@a.example@b.example:3128" is refused as with a scheme.
  if (!uri::authority_is_clean(text)) return proxy_failure("invalid proxy user information");
  auto ref = uri::read_reference(text);
  // Not a URL at all: passed over, as a setting that is not one.
  if (!ref || !ref->scheme || !ref->authority) return std::nullopt;
  const auto scheme = uri::scheme_named(*ref->scheme);
  if (!scheme) return proxy_failure("unsupported proxy scheme " + text::quoted(*ref->scheme));
  const auto authority = uri::split_authority(*ref->authority);
  // "http://${PROXY_HOST}:3128" with the variable unset: never a direct connection.
  if (authority.host.empty()) return proxy_failure("no host in proxy setting " + shown(setting, text));
  auto where = uri::destination_of(*scheme, authority);
  if (!where) return proxy_failure(where.err().text);
  return proxy{std::move(where.value()), uri::credentials_of(authority.userinfo)};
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

proxy_setting parse_proxy(std::string_view setting) {
  if (setting.empty()) return std::nullopt;
  // Blanks and control bytes never belong in a proxy setting; one that holds
  // them is not silently passed over.
  if (has_control_or_space(setting)) return proxy_failure("invalid character in the proxy setting");
  // A user name must not hide another host: the authority splits as RFC
  // 3986 splits it, or the setting is refused (never silently passed over).
  if (!uri::authority_is_clean(setting)) return proxy_failure("invalid proxy user information");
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
