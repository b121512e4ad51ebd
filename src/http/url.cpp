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

// A part of a text, by offsets.
struct span {
  std::size_t begin = 0, end = 0;
  bool holds(std::size_t at) const { return at >= begin && at < end; }
};

// Where the authority lies in text, or nothing.
std::optional<span> authority_span(std::string_view text) {
  const auto authority = text::url_authority(text);
  if (!authority) return std::nullopt;
  const auto begin = static_cast<std::size_t>(authority->data() - text.data());
  return span{begin, begin + authority->size()};
}

// What may hold a password in a text that does not read as a clean URL:
// everything from after the scheme (and any slashes or backslashes after
// it) to the last "@", since a "/", "?" or "#" in a password ends the
// authority early for a standard reader. Nothing when there is no "@".
std::optional<span> doubtful_secret(std::string_view text) {
  std::size_t begin = 0;
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 && text.find_first_of("/?#") > colon;
  if (has_scheme) begin = colon + 1;
  const std::size_t after_slashes = std::min(text.find_first_not_of("/\\", begin), text.size());
  // Without a scheme, only a leading "//" (or what some readers take for one) starts an authority.
  if (!has_scheme && after_slashes < 2) return std::nullopt;
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < after_slashes) return std::nullopt;
  return span{after_slashes, at};
}

// A piece of text quoted for a reason text, or "***" where it may be secret.
std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size, std::optional<span> secret) {
  const bool overlaps = secret && at < secret->end && secret->begin < at + size;
  return overlaps ? quoted("***") : quoted(text.substr(at, size));
}

// The authority must read as one "@" at most, user information without raw
// characters, a host, then optionally a colon and digits. Reasons never
// quote what may be a password.
std::optional<error> check_authority(std::string_view text, span authority, std::optional<span> secret) {
  const std::string_view whole = text.substr(authority.begin, authority.end - authority.begin);
  if (!text::authority_is_clean(text)) {
    if (whole.find('\\') == std::string_view::npos) return error("invalid authority: more than one \"@\"");
    return error("invalid character \"\\\\\" in authority");
  }
  const auto at = whole.find('@');
  std::size_t host_begin = authority.begin;
  if (at != std::string_view::npos) {
    for (char c : whole.substr(0, at))
      if (static_cast<unsigned char>(c) < 0x80 && needs_escape(static_cast<unsigned char>(c)))
        return error("invalid character in user information");
    host_begin += at + 1;
  }
  const std::string_view host_port = text.substr(host_begin, authority.end - host_begin);
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    const auto c = static_cast<unsigned char>(host_port[i]);
    if (c < 0x80 && needs_escape(c))
      return error("invalid character " + quoted_piece(text, host_begin + i, 1, secret) + " in host name");
  }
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
  if (!digits)
    return error("invalid port " + quoted_piece(text, host_begin + host_end, port.size(), secret) + " after host");
  return std::nullopt;
}

// Escapes what needs it; in the authority only raw UTF-8 (an international
// host name), since a space or a quote there is never meant.
result<std::string> escape_unsafe(std::string_view text) {
  const auto authority = authority_span(text);
  const auto secret = doubtful_secret(text);
  if (authority) {
    if (auto bad = check_authority(text, *authority, secret)) return *bad;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return error("invalid URL escape " + quoted_piece(text, i, std::min<std::size_t>(3, text.size() - i), secret));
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

// text with the part hidden, if any, written "***"; without its fragment
// (which is never sent) when asked, looked for after the hidden part.
std::string with_hidden(std::string_view text, std::optional<span> hidden, bool drop_fragment) {
  std::string out;
  std::string_view rest = text;
  if (hidden) {
    out = text.substr(0, hidden->begin);
    out += "***";
    rest = text.substr(hidden->end);
  }
  if (drop_fragment) rest = rest.substr(0, rest.find('#'));
  out += rest;
  return out;
}

// The password in the user information of an authority with at most one "@".
std::optional<span> password_of(std::string_view text, span authority) {
  const std::string_view whole = text.substr(authority.begin, authority.end - authority.begin);
  const auto at = whole.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto colon = whole.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return span{authority.begin + colon + 1, authority.begin + at};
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
  // The parser must see the authority RFC 3986 delimits: Boost.URL 1.81 lets
  // a path follow an authority without a "/" ("http://h:80@x/" would read as
  // host "h" and path "@x/"; "http://10.0.0.1.example/" as host 10.0.0.1),
  // which would send a request, and credentials, to another host.
  const auto read_authority =
      parsed->has_authority() ? std::optional<std::string_view>(parsed->encoded_authority()) : std::nullopt;
  if (!text::split_as_rfc3986(escaped.value(), read_authority, parsed->encoded_path())) return error("invalid URL");
  urls::url url(*parsed);
  url.normalize_scheme();
  return url;
}

std::string endpoint::authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

result<endpoint> endpoint_of(const urls::url_view& url) {
  const std::string scheme = text::ascii_lower(url.scheme());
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
      const auto port = text::parse_port(port_text);
      if (!port) return error("invalid port " + quoted(port_text) + " after host");
      ep.port = *port;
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

std::string absolute_form(const urls::url_view& url, const endpoint& ep) {
  std::string target = ep.tls ? "https://" : "http://";
  target += ep.host_field;
  target += origin_form(url);
  return target;
}

std::string redacted(const urls::url_view& url) {
  // Without an authority, a would-be password sits in the path.
  if (!url.has_authority()) return with_hidden(url.buffer(), doubtful_secret(url.buffer()), false);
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
  const auto authority = authority_span(text);
  // A URL that parses has a clean authority: its password alone is hidden.
  if (authority && parse_reference(text)) return with_hidden(text, password_of(text, *authority), true);
  auto hidden = doubtful_secret(text);
  // An authority that still splits cleanly at its one "@" keeps its user name in view.
  if (hidden && authority && authority->holds(hidden->end) && text::authority_is_clean(text))
    hidden = password_of(text, *authority);
  return with_hidden(text, hidden, true);
}

}  // namespace tiwo::http
