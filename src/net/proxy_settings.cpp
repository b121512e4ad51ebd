#include "net/proxy_settings.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/environment.hpp"
#include "platform/idna.hpp"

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

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks5" || scheme == "socks5h") return 1080;
  return 0;
}

std::optional<proxy_url> from_view(const urls::url_view& u) {
  proxy_url p;
  p.scheme = std::string(u.scheme());
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });

  if (u.host_type() == urls::host_type::name) {
    auto ascii = platform::host_to_ascii(u.host_name());
    if (!ascii) return std::nullopt;
    p.host = std::move(*ascii);
  } else {
    p.host = u.host_address();  // IP literals, without brackets
  }

  p.port = default_port(p.scheme);
  if (u.has_port() && !u.port().empty()) {
    // A port that is not a number in 1..65535 makes the setting unreadable.
    // Parsed here: the URL parser's own number wraps around above 65535.
    std::string_view text = u.port();
    unsigned number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || number == 0 || number > 65535)
      return std::nullopt;
    p.port = static_cast<std::uint16_t>(number);
  }

  if (u.has_userinfo()) {
    p.user = u.user();
    if (u.has_password()) p.password = u.password();
  }
  return p;
}

// A path after an authority must start with "/": the URL parser (Boost 1.81)
// lets "http://host:port" through with "port" as the path.
bool usable(const urls::url_view& u) {
  auto path = u.encoded_path();
  return u.has_scheme() && u.has_authority() && !u.host().empty() && (path.empty() || path.front() == '/');
}

}  // namespace

proxy_settings proxy_settings::from_environment() {
  proxy_settings s;
  s.http_proxy = first_set("HTTP_PROXY", "http_proxy");
  s.https_proxy = first_set("HTTPS_PROXY", "https_proxy");
  s.no_proxy = first_set("NO_PROXY", "no_proxy");
  const auto method = platform::environment_variable("REQUEST_METHOD");
  s.cgi = method && !method->empty();
  return s;
}

const proxy_settings& environment_proxy_settings() {
  static const proxy_settings settings = proxy_settings::from_environment();
  return settings;
}

std::optional<proxy_url> parse_proxy(std::string_view setting) {
  auto direct = urls::parse_uri(setting);
  if (direct && usable(*direct)) return from_view(*direct);
  // "proxy.example:3128" and "10.0.0.1:3128" read as a scheme and a path, or
  // not at all: they name an HTTP proxy.
  std::string with_scheme = "http://" + std::string(setting);
  auto retry = urls::parse_uri(with_scheme);
  if (retry && usable(*retry)) return from_view(*retry);
  return std::nullopt;
}

}  // namespace tiwo::net
