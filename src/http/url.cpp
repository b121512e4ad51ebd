#include "http/url.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <optional>

#include "platform/idna.hpp"

namespace tiwo::http {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Characters that never stand raw in a URL but that servers and users put in
// Location values and command lines all the same.
bool needs_escape(unsigned char c) {
  if (c >= 0x80) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The host and port part of an authority must read as a host, then
// optionally a colon and digits.
std::optional<error> check_authority(std::string_view authority) {
  const auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::size_t host_end = 0;
  if (!host_port.empty() && host_port.front() == '[') {
    host_end = host_port.find(']');
    if (host_end == std::string_view::npos) return error("missing ']' in host");
    ++host_end;
  } else {
    host_end = host_port.find(':');
    if (host_end == std::string_view::npos) return std::nullopt;
  }
  const std::string_view port = host_port.substr(host_end);
  if (port.empty()) return std::nullopt;
  bool digits = port.front() == ':';
  for (char c : port.substr(1)) digits = digits && c >= '0' && c <= '9';
  if (!digits) return error("invalid port " + quoted(port) + " after host");
  return std::nullopt;
}

// Escapes what needs it; in the authority only raw UTF-8 (an international
// host name), since a space or a quote there is never meant.
result<std::string> escape_unsafe(std::string_view text) {
  std::size_t authority_begin = std::string_view::npos, authority_end = std::string_view::npos;
  const auto scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos && text.find_first_of("/?#") > scheme_end) {
    authority_begin = scheme_end + 3;
    authority_end = text.find_first_of("/?#", authority_begin);
    if (authority_end == std::string_view::npos) authority_end = text.size();
  }
  if (authority_begin != std::string_view::npos) {
    if (auto bad = check_authority(text.substr(authority_begin, authority_end - authority_begin))) return *bad;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return error("invalid URL escape " + quoted(text.substr(i, 3)));
    const bool in_authority = i >= authority_begin && i < authority_end;
    if (in_authority && c < 0x80 && needs_escape(c))
      return error("invalid character " + quoted(std::string_view(&text[i], 1)) + " in host name");
    if (needs_escape(c)) {
      out.push_back('%');
      out.push_back(hex_digits[c >> 4]);
      out.push_back(hex_digits[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_host_name(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return !host.empty();
}

}  // namespace

result<urls::url> parse_reference(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return error("invalid control character in URL");
  const auto escaped = escape_unsafe(text);
  if (!escaped) return escaped.err();
  auto parsed = urls::parse_uri_reference(escaped.value());
  if (!parsed) return error("invalid URL");
  // The URL reader ends an authority at a second "@" and takes the rest as a
  // path without its "/": "http://u@a.example@b.example/" would go to a.example.
  if (parsed->has_authority() && !parsed->encoded_path().empty() && parsed->encoded_path().front() != '/')
    return error("invalid URL");
  urls::url url(*parsed);
  url.normalize_scheme();
  return url;
}

std::string endpoint::authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

result<endpoint> endpoint_of(const urls::url_view& url) {
  const std::string scheme = ascii_lower(url.scheme());
  endpoint ep;
  if (scheme == "http") {
    ep.tls = false;
  } else if (scheme == "https") {
    ep.tls = true;
  } else {
    return error("unsupported protocol scheme " + quoted(url.scheme()));
  }
  if (!url.has_authority() || url.encoded_host().empty()) return error("no host in request URL");

  switch (url.host_type()) {
    case urls::host_type::ipv4:
      ep.host = url.host_address();
      ep.host_is_ip = true;
      break;
    case urls::host_type::ipv6:
      ep.host = url.host_address();
      ep.host_is_ip = true;
      break;
    case urls::host_type::name: {
      auto ascii = platform::host_to_ascii(url.host());
      if (!ascii || !is_host_name(*ascii)) return error("invalid host name " + quoted(url.host()));
      ep.host = std::move(*ascii);
      break;
    }
    default:
      return error("unsupported host " + quoted(url.encoded_host()));
  }

  if (url.has_port()) {
    const auto port_text = url.port();
    if (port_text.empty()) {
      ep.port = ep.tls ? 443 : 80;
    } else {
      unsigned long value = 0;
      for (char c : port_text) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return error("invalid port " + quoted(port_text) + " after host");
      }
      if (value == 0) return error("invalid port " + quoted(port_text) + " after host");
      ep.port = static_cast<std::uint16_t>(value);
    }
  } else {
    ep.port = ep.tls ? 443 : 80;
  }

  // An ASCII name goes into the Host field as written; only an international
  // one is replaced by its ASCII form.
  std::string written = ep.host;
  if (url.host_type() == urls::host_type::name) {
    std::string decoded = url.host();
    if (std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      written = std::move(decoded);
  }
  const std::string bracketed = url.host_type() == urls::host_type::ipv6 ? "[" + ep.host + "]" : written;
  ep.host_field = url.has_port() && !url.port().empty() ? bracketed + ":" + std::string(url.port()) : bracketed;
  return ep;
}

std::string origin_form(const urls::url_view& url) {
  std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) {
    target += '?';
    target += url.encoded_query();
  }
  return target;
}

std::string absolute_form(const urls::url_view& url) {
  std::string target(url.scheme());
  target += "://";
  target += url.encoded_host_and_port();
  target += origin_form(url);
  return target;
}

std::string redacted(const urls::url_view& url) {
  if (!url.has_password()) return std::string(url.buffer());
  urls::url copy(url);
  copy.set_encoded_password("***");
  return std::string(copy.buffer());
}

std::string referer_of(const urls::url_view& url) {
  urls::url copy(url);
  copy.remove_userinfo();
  copy.remove_fragment();
  return std::string(copy.buffer());
}

std::string redacted_text(std::string_view text) {
  std::string cut(text);
  const auto scheme_end = cut.find("://");
  if (scheme_end == std::string::npos) return cut;
  const auto authority_begin = scheme_end + 3;
  const auto authority_end = cut.find_first_of("/?", authority_begin);
  const auto at = cut.rfind('@', authority_end == std::string::npos ? cut.size() : authority_end);
  if (at == std::string::npos || at < authority_begin) return cut;
  const auto colon = cut.find(':', authority_begin);
  if (colon == std::string::npos || colon > at) return cut;
  return cut.substr(0, colon + 1) + "***" + cut.substr(at);
}

}  // namespace tiwo::http
