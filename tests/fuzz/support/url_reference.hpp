#pragma once
// A URL read by the rules the client keeps, written out plainly and apart
// from the client's reader (it shares no code with src/): which texts read,
// their components with the escapes the client adds, where a request goes
// and what each form of the URL holds. The fuzz targets hold the client's
// uri::url to it.
//
// The rules:
// - nothing after the first "#" is judged: it reads whatever it holds;
// - before it, a control byte refuses the text;
// - the components split as RFC 3986 section 3 does, a scheme only where its
//   grammar has one; everything after the first "#" is the fragment;
// - the authority: user information up to its last "@", no backslash, no
//   "%" without two hex digits after it; user information and host:port
//   without the bytes that never stand raw (blanks, quotes, brackets outside
//   an IP literal, braces, "|", "^", backquote); after the host nothing or
//   ":" and digits; an IP literal holds an IPv6 address or an IPvFuture;
// - without scheme and authority, the path's first segment holds no ":";
// - in the path and query those bytes and every byte from 0x80 are escaped
//   "%" and two upper-case hex digits, in the fragment control bytes too;
//   inside the authority, bytes from 0x80 only (raw UTF-8); escapes written
//   stay as written, and so does a "%" that starts none; dot segments stay;
// - the host: an IP literal is an IPv6 address (IPvFuture: no destination);
//   otherwise decoded and lower-cased, then a dotted-decimal quad is that
//   IPv4 address, a name whose last label is a number (digits, or "0x" and
//   hex, one trailing dot dropped) is none, and any other is a name of
//   letters, digits, "-", "." and "_". A host with bytes from 0x80 turns on
//   IDNA, which this reading leaves to the client: it only judges the
//   ASCII form the client gives (see well_formed_ascii_host);
// - the port: digits after ":", none for the scheme's, 1 to 65535;
// - the password, in any text, read or not: see password_span.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/exclusion_reference.hpp"
#include "support/resolution_reference.hpp"

namespace tiwo::fuzz::url_reference {

using exclusion_reference::address;
using exclusion_reference::hex_value;
using exclusion_reference::is_digit;
using exclusion_reference::lower;

inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What never stands raw in a URL: escaped outside the authority; in it,
// refused (raw UTF-8 apart, which is escaped there too, and brackets around
// an IP literal).
inline bool never_raw(unsigned char c) {
  return c >= 0x80 || std::string_view(" \"<>\\^`{|}[]").find(static_cast<char>(c)) != std::string_view::npos;
}

enum class where { authority, path_or_query, fragment };

inline bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

inline std::string escaped(std::string_view s, where w) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool escape = w == where::authority ? c >= 0x80 : never_raw(c) || (w == where::fragment && is_control(c));
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// %XX escapes decoded; anything else, a broken escape included, as it is.
inline std::string decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":".
inline std::optional<std::string_view> scheme_of(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return std::nullopt;
  for (const char c : s.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return s.substr(0, colon);
}

struct pieces {
  std::optional<std::string_view> scheme, authority;
  std::string_view path;
  std::optional<std::string_view> query, fragment;
};

inline pieces split(std::string_view s) {
  pieces p;
  if ((p.scheme = scheme_of(s))) s.remove_prefix(p.scheme->size() + 1);
  if (const auto hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  if (const auto q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    const auto slash = s.find('/', 2);
    p.authority = s.substr(2, slash == std::string_view::npos ? s.size() - 2 : slash - 2);
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = s;
  return p;
}

// An authority cut at its last "@" and after its host.
struct authority_pieces {
  std::optional<std::string_view> userinfo;
  std::string_view user;
  std::optional<std::string_view> password;
  std::string_view host;   // an IP literal with its brackets
  std::string_view after;  // what follows the host
  bool closed = true;      // an IP literal has its "]"
};

inline authority_pieces cut(std::string_view a) {
  authority_pieces p;
  if (const auto at = a.rfind('@'); at != std::string_view::npos) {
    p.userinfo = a.substr(0, at);
    const auto colon = p.userinfo->find(':');
    p.user = p.userinfo->substr(0, colon);
    if (colon != std::string_view::npos) p.password = p.userinfo->substr(colon + 1);
    a.remove_prefix(at + 1);
  }
  std::size_t end = 0;
  if (!a.empty() && a[0] == '[') {
    const auto close = a.find(']');
    p.closed = close != std::string_view::npos;
    end = p.closed ? close + 1 : a.size();
  } else {
    end = a.find(':');
    if (end == std::string_view::npos) end = a.size();
  }
  p.host = a.substr(0, end);
  p.after = a.substr(end);
  return p;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
inline bool is_ipvfuture(std::string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  const auto dot = s.find('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
  for (std::size_t i = 1; i < dot; ++i)
    if (hex_value(s[i]) < 0) return false;
  for (const char c : s.substr(dot + 1))
    if (!is_alpha(c) && !is_digit(c) && std::string_view("-._~!$&'()*+,;=:").find(c) == std::string_view::npos)
      return false;
  return true;
}

inline bool port_digits(std::string_view after_host) {
  if (after_host.empty()) return true;
  if (after_host[0] != ':') return false;
  for (const char c : after_host.substr(1))
    if (!is_digit(c)) return false;
  return true;
}

// Whether the authority reads, as written (before escaping).
inline bool authority_reads(std::string_view a) {
  const auto p = cut(a);
  if (a.find('\\') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == '%' && (i + 2 >= a.size() || hex_value(a[i + 1]) < 0 || hex_value(a[i + 2]) < 0)) return false;
  const auto raw_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80 && never_raw(static_cast<unsigned char>(c)); };
  if (p.userinfo)
    for (const char c : *p.userinfo)
      if (raw_ascii(c)) return false;
  for (const char c : a.substr(p.userinfo ? p.userinfo->size() + 1 : 0))
    if (raw_ascii(c) && c != '[' && c != ']') return false;
  if (!p.closed || !port_digits(p.after)) return false;
  if (!p.host.empty() && p.host[0] == '[') {
    const auto inside = p.host.substr(1, p.host.size() - 2);
    return exclusion_reference::read_ipv6(inside) || is_ipvfuture(inside);
  }
  return p.host.find_first_of("[]") == std::string_view::npos;
}

// A text read: refused, or its components escaped (the scheme in lower case).
inline std::optional<components> read(std::string_view text) {
  for (const char ch : text.substr(0, text.find('#')))
    if (is_control(static_cast<unsigned char>(ch))) return std::nullopt;
  const pieces p = split(text);
  if (p.authority && !authority_reads(*p.authority)) return std::nullopt;
  if (!p.scheme && !p.authority && p.path.substr(0, p.path.find('/')).find(':') != std::string_view::npos)
    return std::nullopt;
  components u;
  if (p.scheme) u.scheme = lower(*p.scheme);
  if (p.authority) u.authority = escaped(*p.authority, where::authority);
  u.path = escaped(p.path, where::path_or_query);
  if (p.query) u.query = escaped(*p.query, where::path_or_query);
  if (p.fragment) u.fragment = escaped(*p.fragment, where::fragment);
  return u;
}

// ---------------------------------------------------------------- where it goes

// The last label, one trailing dot dropped, is digits or "0x" and hex digits.
inline bool last_label_numeric(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const auto dot = name.rfind('.');
  std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (const char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() < 2 || last[0] != '0' || last[1] != 'x') return false;
  for (const char c : last.substr(2))
    if (hex_value(c) < 0) return false;
  return true;
}

inline bool name_characters(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!(c >= 'a' && c <= 'z') && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

// Whether an ASCII form the client made of an international name is one this
// reading would take: a name of the characters above, not ending in a
// number, or a dotted-decimal quad (which is then that address).
inline bool well_formed_ascii_host(std::string_view host) {
  return exclusion_reference::read_ipv4(host) || (name_characters(host) && !last_label_numeric(host));
}

struct host_reading {
  enum kind { name, ipv4, ipv6, refused, unjudged } what = refused;
  std::string host;  // ASCII, lower case; an IPv6 address without brackets
  std::optional<address> addr;
};

// A host as an escaped authority writes it.
inline host_reading read_host(std::string_view written) {
  host_reading r;
  if (!written.empty() && written[0] == '[') {
    const auto inside = written.substr(1, written.size() - 2);
    if ((r.addr = exclusion_reference::read_ipv6(inside))) {
      r.what = host_reading::ipv6;
      r.host = lower(inside);
    }
    return r;
  }
  const std::string name = decoded(written);
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x80) {
      r.what = host_reading::unjudged;
      return r;
    }
  r.host = lower(name);
  if ((r.addr = exclusion_reference::read_ipv4(r.host))) {
    r.what = host_reading::ipv4;
  } else if (name_characters(r.host) && !last_label_numeric(r.host)) {
    r.what = host_reading::name;
  }
  return r;
}

// The port after ":", or the default when none is written; nothing outside 1 to 65535.
inline std::optional<std::uint16_t> port_of(std::string_view digits, std::uint16_t default_port) {
  if (digits.empty()) return default_port;
  unsigned long v = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned long>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Base64 of RFC 4648, with padding.
inline std::string base64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    std::uint32_t group = 0;
    const std::size_t n = in.size() - i < 3 ? in.size() - i : 3;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// What the client should make of a URL read (its escaped components).
struct expected {
  enum verdict { goes, goes_nowhere, unjudged } where = goes_nowhere;
  std::string scheme;  // the destination's: "socks5" for socks5h
  host_reading host;   // when it goes (unjudged: the host is left to the client)
  std::uint16_t port = 0;
  bool login = false;
  std::string user;
  std::optional<std::string> password;
  std::string basic;
  std::string port_written;  // ":" and the port's digits when written, else empty
  std::string host_field;    // for a name that is not judged: empty
  std::string origin_form, absolute_form, referer;
};

// for_proxy: a proxy setting's schemes (http, https, socks5, socks5h) rather than a server's.
inline expected expect(const components& u, bool for_proxy) {
  expected e;
  e.origin_form = (u.path.empty() ? "/" : u.path) + (u.query ? "?" + *u.query : "");
  const auto a = u.authority ? cut(*u.authority) : authority_pieces{};
  e.referer = (u.scheme ? *u.scheme + ":" : "") +
              (u.authority ? "//" + std::string(u.authority->substr(a.userinfo ? a.userinfo->size() + 1 : 0)) : "") +
              u.path + (u.query ? "?" + *u.query : "");

  const std::string scheme = u.scheme.value_or("");
  std::uint16_t default_port = 0;
  if (scheme == "http") default_port = 80;
  else if (scheme == "https") default_port = 443;
  else if (for_proxy && (scheme == "socks5" || scheme == "socks5h")) default_port = 1080;
  if (default_port == 0 || a.host.empty()) return e;
  e.scheme = scheme == "socks5h" ? "socks5" : scheme;

  e.host = read_host(a.host);
  const auto port = port_of(a.after.empty() ? a.after : a.after.substr(1), default_port);
  if (e.host.what == host_reading::refused || !port) return e;
  e.where = e.host.what == host_reading::unjudged ? expected::unjudged : expected::goes;
  e.port = *port;
  if (a.userinfo) {
    e.login = true;
    e.user = decoded(a.user);
    if (a.password) e.password = decoded(*a.password);
    e.basic = "Basic " + base64(e.user + ":" + e.password.value_or(""));
  }
  e.port_written = a.after.size() > 1 ? std::string(a.after) : std::string();
  if (e.host.what == host_reading::ipv6) e.host_field = std::string(a.host) + e.port_written;
  else if (e.host.what != host_reading::unjudged) e.host_field = decoded(a.host) + e.port_written;
  e.absolute_form = scheme + "://" + e.host_field + e.origin_form;
  return e;
}

// ---------------------------------------------------------------- secrets

// Where a password stands in a text, read or not, as a span of it: where
// any reader may take one, and nowhere else.
// - The user information starts after the scheme, or whatever comes before
//   a first ":" that no "/", "?", "#", "@" or backslash precedes, and after
//   all the slashes and backslashes that follow it; a text without such a
//   scheme needs two of them at least.
// - Up to the first "/", "?" or "#" from there, the authority of a
//   standard reader. When it holds an "@", the user information ends at its
//   last one, and the password is all after the user information's first
//   ":" (no ":", no password). Written with no slash at all after the
//   scheme, as in "user:password@host", the "scheme" is the user, and all
//   from its ":" to that "@" is the password.
// - When it holds none but an "@" comes later, a password holding "/", "?"
//   or "#" may have cut it short: if what follows its host is no port (a
//   ":" and something other than digits; with no slash, the whole of it not
//   digits alone), all from that ":" to the text's last "@" is the password.
struct span {
  std::size_t begin = 0, end = 0;
};

inline std::optional<span> password_span(std::string_view text) {
  std::size_t i = 0;
  bool scheme = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      scheme = i > 0;
      break;
    }
    if (c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') break;
  }
  std::size_t from = scheme ? i + 1 : 0;
  std::size_t slashes = 0;
  while (from < text.size() && (text[from] == '/' || text[from] == '\\')) {
    ++from;
    ++slashes;
  }
  if (!scheme && slashes < 2) return std::nullopt;
  std::size_t to = from;
  while (to < text.size() && text[to] != '/' && text[to] != '?' && text[to] != '#') ++to;

  std::optional<std::size_t> last_at;
  for (std::size_t k = from; k < to; ++k)
    if (text[k] == '@') last_at = k;
  if (last_at) {
    if (slashes == 0) return span{from, *last_at};
    for (std::size_t k = from; k < *last_at; ++k)
      if (text[k] == ':') return span{k + 1, *last_at};
    return std::nullopt;
  }
  std::optional<std::size_t> later_at;
  for (std::size_t k = to; k < text.size(); ++k)
    if (text[k] == '@') later_at = k;
  if (!later_at) return std::nullopt;
  const auto digits_only = [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k)
      if (!is_digit(text[k])) return false;
    return true;
  };
  if (slashes == 0) {
    if (to == from || digits_only(from, to)) return std::nullopt;
    return span{from, *later_at};
  }
  // The ":" before a port: after an IP literal's "]" when there is one.
  std::size_t k = from;
  if (k < to && text[k] == '[') {
    while (k < to && text[k] != ']') ++k;
    if (k == to) k = from;
  }
  while (k < to && text[k] != ':') ++k;
  if (k == to || digits_only(k + 1, to)) return std::nullopt;
  return span{k + 1, *later_at};
}

// The text with its password written "***".
inline std::string hidden(std::string_view text) {
  const auto s = password_span(text);
  if (!s) return std::string(text);
  return std::string(text.substr(0, s->begin)) + "***" + std::string(text.substr(s->end));
}

}  // namespace tiwo::fuzz::url_reference
