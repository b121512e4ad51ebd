#pragma once
// The authority of a URL as RFC 3986 reads it, written out plainly and apart
// from the program's parser, so that the targets can compare where the
// program connects with where the text points.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::fuzz {

struct rfc_authority {
  bool present = false;   // the text starts with a scheme and "://"
  std::string scheme;     // lower case
  std::size_t at_signs = 0;
  bool has_userinfo = false;
  std::string_view user;  // as written, up to the first ':' of the user information
  bool has_password = false;
  std::string_view password;  // as written
  std::string_view host;      // as written, an IPv6 literal with its brackets
  bool has_port = false;
  std::string_view port;      // as written; may be empty ("host:")
  // At most one '@', and after the host nothing but ":" and digits.
  bool well_formed = false;
};

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline rfc_authority read_authority(std::string_view text) {
  rfc_authority a;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":" "//".
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return a;
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return a;
  if (text.substr(colon + 1, 2) != "//") return a;
  a.present = true;
  for (char c : text.substr(0, colon)) a.scheme.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);

  std::string_view authority = text.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  for (char c : authority) a.at_signs += c == '@';

  std::string_view host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    a.has_userinfo = true;
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const auto split = userinfo.find(':');
    a.user = userinfo.substr(0, split);
    if (split != std::string_view::npos) {
      a.has_password = true;
      a.password = userinfo.substr(split + 1);
    }
  }

  std::string_view rest;
  if (!host_port.empty() && host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return a;
    a.host = host_port.substr(0, close + 1);
    rest = host_port.substr(close + 1);
  } else {
    const auto port_colon = host_port.find(':');
    a.host = host_port.substr(0, port_colon);
    rest = port_colon == std::string_view::npos ? std::string_view() : host_port.substr(port_colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return a;
    a.has_port = true;
    a.port = rest.substr(1);
    for (char c : a.port)
      if (!is_digit(c)) return a;
  }
  a.well_formed = a.at_signs <= 1;
  return a;
}

inline int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; anything else, a broken escape included, as it is.
inline std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// IPv4address of RFC 3986 section 3.2.2: four dec-octets ("0" to "255", no
// leading zero) and three dots, making up the whole host.
inline bool is_ipv4_address(std::string_view host) {
  int octets = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (i < host.size() && is_digit(host[i]) && digits < 4) {
      value = value * 10 + (host[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[i - digits] == '0')) return false;
    ++octets;
    if (i == host.size()) return octets == 4;
    if (host[i] != '.' || octets == 4) return false;
    ++i;
  }
}

// The decimal value of digits, or -1 when it is over 65535 or there are none.
inline long port_value(std::string_view digits) {
  if (digits.empty()) return -1;
  long v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return -1;
    v = v * 10 + (c - '0');
    if (v > 65535) return -1;
  }
  return v;
}

// The host a written host names, in the form a connection uses: an IPv6
// literal without brackets and in lower case, an IPv4 address as written, a
// name decoded and in its ASCII form.
inline std::optional<std::string> named_host(std::string_view host) {
  if (!host.empty() && host.front() == '[') return text::ascii_lower(host.substr(1, host.size() - 2));
  if (is_ipv4_address(host)) return std::string(host);
  return platform::host_to_ascii(percent_decode(host));
}

}  // namespace tiwo::fuzz
