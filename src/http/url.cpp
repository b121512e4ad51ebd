#include "http/url.hpp"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <exception>
#include <optional>

#include "platform/idna.hpp"
#include "uri_split.hpp"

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
  const auto authority = uri::url_authority(text);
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
  if (!uri::authority_is_clean(text)) {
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

// "[" IPv6address or IPvFuture "]".
bool is_ip_literal(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  if (urls::parse_ipv6_address(inside)) return true;
  // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  const auto dot = inside.find('.');
  if (inside.size() < 4 || (inside[0] | 0x20) != 'v' || dot == std::string_view::npos || dot < 2 ||
      dot + 1 == inside.size())
    return false;
  if (!std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot), is_hex)) return false;
  return inside.find_first_of("[]/?#@%", dot) == std::string_view::npos;
}

// After escaping, what may still stand where RFC 3986 allows it not: "[" and
// "]" outside an IP literal, a second "#", a ":" in the first segment of a
// relative path, and an IP literal that is none.
bool well_formed(const reference& ref) {
  const auto has_bracket = [](std::string_view s) { return s.find_first_of("[]") != std::string_view::npos; };
  if (ref.authority) {
    const auto parts = uri::split_authority(*ref.authority);
    if (!parts.well_formed) return false;
    if (parts.userinfo && has_bracket(*parts.userinfo)) return false;
    if (uri::kind_of_host(parts.host) == uri::host_kind::ip_literal ? !is_ip_literal(parts.host)
                                                                       : has_bracket(parts.host))
      return false;
  }
  if (has_bracket(ref.path) || (ref.query && has_bracket(*ref.query))) return false;
  if (ref.fragment && (has_bracket(*ref.fragment) || ref.fragment->find('#') != std::string::npos)) return false;
  if (!ref.scheme && !ref.authority && ref.path.substr(0, ref.path.find('/')).find(':') != std::string::npos)
    return false;
  return true;
}

}  // namespace

result<reference> read_reference(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return error("invalid control character in URL");
  const auto escaped = escape_unsafe(text);
  if (!escaped) return escaped.err();
  reference ref = reference::split(escaped.value());
  if (!well_formed(ref)) return error("invalid URL");
  return ref;
}

result<urls::url> url_of(const reference& ref) {
  // Boost.URL 1.81 reads an authority whose host starts like an address
  // otherwise than RFC 3986 does, and its path setter writes "/" as "/./":
  // so the URL is parsed with a plain stand-in host, which is then replaced.
  reference stand_in = ref;
  std::optional<uri::authority_parts> authority;
  if (ref.authority) {
    authority = uri::split_authority(*ref.authority);
    if (!authority->well_formed) return error("invalid URL");
    stand_in.authority = (authority->userinfo ? std::string(*authority->userinfo) + "@" : std::string()) + "h" +
                         (authority->port ? ":" + std::string(*authority->port) : std::string());
  }
  const std::string stand_in_text = stand_in.recomposed();
  const auto parsed = urls::parse_uri_reference(stand_in_text);
  if (!parsed) return error("invalid URL");
  urls::url url(*parsed);
  try {
    if (authority) url.set_encoded_host(authority->host);
  } catch (const std::exception&) {  // a broken escape, which read_reference never lets through
    return error("invalid URL");
  }
  url.normalize_scheme();
  // Every component is the one RFC 3986 reads, or the URL is not used.
  const auto same = [](bool has, std::string_view read, const std::optional<std::string>& part) {
    return has == part.has_value() && (!has || read == *part);
  };
  if (!same(url.has_authority(), url.encoded_authority(), ref.authority) || url.encoded_path() != ref.path ||
      !same(url.has_query(), url.encoded_query(), ref.query) ||
      !same(url.has_fragment(), url.encoded_fragment(), ref.fragment))
    return error("invalid URL");
  return url;
}

result<urls::url> parse_reference(std::string_view text) {
  auto ref = read_reference(text);
  if (!ref) return ref.err();
  return url_of(ref.value());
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

  // What the host is, by the grammar: Boost.URL 1.81 reads "10.0.0.1.example" as an address.
  const std::string_view written_host = url.encoded_host();
  const uri::host_kind kind = uri::kind_of_host(written_host);
  switch (kind) {
    case uri::host_kind::ip_literal: {
      const std::string_view inside = text::unbracket(written_host);
      if (!urls::parse_ipv6_address(inside)) return error("unsupported host " + quoted(written_host));
      ep.host = inside;
      ep.host_is_ip = true;
      break;
    }
    case uri::host_kind::ipv4:
      ep.host = written_host;
      ep.host_is_ip = true;
      break;
    case uri::host_kind::name: {
      auto ascii = platform::host_to_ascii(url.host());
      if (!ascii || !is_host_name(*ascii)) return error("invalid host name " + quoted(url.host()));
      ep.host = std::move(*ascii);
      break;
    }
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
  if (kind == uri::host_kind::name) {
    std::string decoded = url.host();
    if (std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      written = std::move(decoded);
  }
  const std::string bracketed = kind == uri::host_kind::ip_literal ? "[" + ep.host + "]" : written;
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

namespace {

std::string redacted_form(std::string_view text, bool drop_fragment) {
  const auto authority = authority_span(text);
  // A URL that parses has a clean authority: its password alone is hidden.
  if (authority && parse_reference(text)) return with_hidden(text, password_of(text, *authority), drop_fragment);
  auto hidden = doubtful_secret(text);
  // An authority that still splits cleanly at its one "@" keeps its user name in view.
  if (hidden && authority && authority->holds(hidden->end) && uri::authority_is_clean(text))
    hidden = password_of(text, *authority);
  return with_hidden(text, hidden, drop_fragment);
}

}  // namespace

std::string redacted_text(std::string_view text) { return redacted_form(text, true); }

std::string redacted_whole_text(std::string_view text) { return redacted_form(text, false); }

}  // namespace tiwo::http
