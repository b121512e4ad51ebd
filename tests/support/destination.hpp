#pragma once
// Destinations as the URL reader makes them, for tests that start below it.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/support/scheme_name.hpp"
#include "text.hpp"
#include "uri/destination.hpp"
#include "uri/url.hpp"

namespace tiwo::test {

// "http", "https", "socks5": the fuzz targets' naming, which holds nothing of the product's.
using fuzz::scheme_name;

// From "host:port" as a URL's authority writes it.
inline uri::destination destination(std::string_view authority, uri::scheme s = uri::scheme::http) {
  // The proxy settings' reading takes every scheme a destination can have.
  auto u = uri::proxy_address::read(std::string(scheme_name(s)) + "://" + std::string(authority));
  if (!u) throw std::invalid_argument(u.err().text);
  if (!u->destination()) throw std::invalid_argument(u->destination().err().text);
  return u->destination().value();
}

// From a scheme's name, a host (an IPv6 address with or without brackets) and a port.
inline uri::destination destination(std::string_view scheme, std::string_view host, std::uint16_t port) {
  const auto s = uri::scheme_named(scheme);
  if (!s) throw std::invalid_argument("no such scheme");
  const bool bare_v6 = host.find(':') != std::string_view::npos && !host.starts_with("[");
  const std::string written = bare_v6 ? "[" + std::string(host) + "]" : std::string(host);
  return destination(written + ":" + std::to_string(port), *s);
}

// A destination as given, for tests of the layers below the reader: host
// (an IPv6 address with or without brackets) is taken as it stands, an
// address when it reads as one.
inline uri::destination raw_destination(std::string_view host, std::uint16_t port,
                                        uri::scheme s = uri::scheme::https) {
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string_view bare = bracketed ? host.substr(1, host.size() - 2) : host;
  return uri::make_destination(s, std::string(bare), uri::read_ip(bare), port);
}

// A TLS server by its name, or by its address when is_ip, on port 443.
inline uri::destination server_named(const std::string& host, bool is_ip) {
  return uri::make_destination(uri::scheme::https, host, is_ip ? uri::read_ip(host) : std::nullopt, 443);
}

// The credentials of user information as a URL writes it ("user:p%40ss").
inline std::optional<uri::credentials> login_of(const std::optional<std::string>& userinfo) {
  if (!userinfo) return std::nullopt;
  auto u = uri::url::read("http://" + *userinfo + "@h.test/");
  if (!u) throw std::invalid_argument(u.err().text);
  return u->credentials();
}

// Credentials as a proxy setting would carry them.
inline std::optional<uri::credentials> login(const std::optional<std::string>& user,
                                             const std::optional<std::string>& password) {
  if (!user) return std::nullopt;
  return uri::credentials{*user, password, "Basic " + text::base64(*user + ":" + password.value_or(""))};
}

}  // namespace tiwo::test
