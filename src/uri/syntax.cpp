#include "uri/syntax.hpp"

#include <algorithm>
#include <vector>

#include "error.hpp"
#include "uri/destination.hpp"
#include "uri/secret.hpp"

namespace tiwo::uri {

namespace {

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

}  // namespace

bool needs_escape(unsigned char c) {
  if (c >= 0x80) return true;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}': case '[': case ']':
      return true;
    default:
      return false;
  }
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

split_text split(std::string_view text) {
  split_text parts;
  if (const std::size_t n = scheme_length(text); n > 0) {
    parts.scheme = text.substr(0, n);
    text.remove_prefix(n + 1);
  }
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    const auto slash = text.find('/', 2);
    parts.authority = text.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

authority_parts split_authority(std::string_view authority) {
  authority_parts parts;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  if (authority.starts_with("[")) {
    host_end = authority.find(']');
    parts.closed = host_end != std::string_view::npos;
    host_end = parts.closed ? host_end + 1 : authority.size();
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  parts.host = authority.substr(0, host_end);
  parts.after_host = authority.substr(host_end);
  return parts;
}

bool port_well_formed(std::string_view after_host) {
  return after_host.empty() ||
         (after_host.front() == ':' && std::all_of(after_host.begin() + 1, after_host.end(), is_digit));
}

// The output is a stack of pieces, each a segment with the "/" before it
// (the first may have none).
std::string remove_dot_segments(std::string_view path) {
  for (;;) {
    if (path.starts_with("./")) path.remove_prefix(2);
    else if (path.starts_with("../")) path.remove_prefix(3);
    else break;
  }
  if (path == "." || path == "..") return {};

  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  if (!path.empty() && path.front() != '/') {
    at = std::min(path.find('/'), path.size());
    pieces.push_back(path.substr(0, at));
  }
  while (at < path.size()) {
    const std::size_t next = std::min(path.find('/', at + 1), path.size());
    const std::string_view piece = path.substr(at, next - at);  // "/segment"
    const bool last = next == path.size();
    if (piece == "/." || piece == "/..") {
      if (piece == "/.." && !pieces.empty()) pieces.pop_back();
      // A dot segment at the end leaves the directory it names: "/a/." is "/a/".
      if (last) pieces.push_back("/");
    } else {
      pieces.push_back(piece);
    }
    at = next;
  }
  std::string out;
  out.reserve(path.size());
  for (const auto piece : pieces) out += piece;
  return out;
}

// The reading rules.
namespace {

// The authority reads one way only: user information up to the last "@",
// no backslash, user information and host without what never stands raw,
// no zone in an IPv6 address, then nothing or ":" and digits. Reasons never
// quote what may be a password.
std::optional<std::string> authority_problem(std::string_view text, std::string_view authority,
                                             const authority_parts& parts) {
  if (authority.find('\\') != std::string_view::npos) return "invalid character \"\\\\\" in authority";
  const auto raw_ascii = [](char c, bool brackets_allowed) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && needs_escape(u) && !(brackets_allowed && (c == '[' || c == ']'));
  };
  if (parts.userinfo && std::any_of(parts.userinfo->begin(), parts.userinfo->end(),
                                    [&](char c) { return raw_ascii(c, false); }))
    return "invalid character in user information";
  const std::string_view host_port = authority.substr(parts.userinfo ? parts.userinfo->size() + 1 : 0);
  for (std::size_t i = 0; i < host_port.size(); ++i)
    if (raw_ascii(host_port[i], true))
      return "invalid character " + quoted_piece(text, offset_in(text, host_port) + i, 1) + " in host name";
  if (!parts.closed) return "missing ']' in host";
  // RFC 6874's "[fe80::1%25eth0]": a zone names an interface of the
  // machine that wrote the link, meaningless on this one.
  if (const auto zone = parts.host.find('%'); parts.host.starts_with("[") && zone != std::string_view::npos) {
    const auto address = read_ip(parts.host.substr(1, zone - 1));
    if (address && address->is_v6())
      return "unsupported IPv6 zone identifier " +
             quoted_piece(text, offset_in(text, parts.host) + zone, parts.host.size() - zone - 1) +
             " in host";
  }
  if (!port_well_formed(parts.after_host))
    return "invalid port " + quoted_piece(text, offset_in(text, parts.after_host), parts.after_host.size()) +
           " after host";
  return std::nullopt;
}

// "[" IPv6address or IPvFuture "]".
bool is_ip_literal(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  if (const auto a = read_ip(inside); a && a->is_v6()) return true;
  // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  const auto dot = inside.find('.');
  if (inside.size() < 4 || (inside[0] | 0x20) != 'v' || dot == std::string_view::npos || dot < 2 ||
      dot + 1 == inside.size())
    return false;
  if (!std::all_of(inside.begin() + 1, inside.begin() + static_cast<std::ptrdiff_t>(dot), is_hex)) return false;
  return inside.find_first_of("[]/?#@%", dot) == std::string_view::npos;
}

// After escaping, what may still stand where RFC 3986 allows it not:
// brackets in the authority outside an IP literal, an IP literal that is
// none, and a ":" in the first segment of a relative path.
bool well_formed(const components& parts) {
  const auto has_bracket = [](std::string_view s) { return s.find_first_of("[]") != std::string_view::npos; };
  if (const auto& a = parts.authority) {
    if (a->userinfo && has_bracket(*a->userinfo)) return false;
    if (a->host.starts_with("[") ? !is_ip_literal(a->host) : has_bracket(a->host)) return false;
  }
  if (!parts.scheme && !parts.authority && parts.path.substr(0, parts.path.find('/')).find(':') != std::string::npos)
    return false;
  return true;
}

// Where a piece stands, for what its bytes need.
enum class place { authority, sent, fragment };

// A piece of text with what needs it escaped: in the path and query every
// byte that never stands raw, a "%" that starts no escape kept as written
// (browsers send it so); in the fragment, which is never sent, control bytes
// too; inside the authority only raw UTF-8 (an international host name),
// since the checks above refuse the rest there, and a "%" must start an
// escape.
result<std::string> escaped(std::string_view text, std::string_view piece, place where) {
  const std::size_t begin = offset_in(text, piece);
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = begin; i < begin + piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (where == place::authority && c == '%' &&
        (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return error("invalid URL escape " + quoted_piece(text, i, std::min<std::size_t>(3, text.size() - i)));
    const bool control = c < 0x20 || c == 0x7f;
    if (where == place::authority ? c >= 0x80 : needs_escape(c) || (control && where == place::fragment)) {
      out.push_back('%');
      out.push_back(text::hex_digits[c >> 4]);
      out.push_back(text::hex_digits[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

result<components> read_reference(std::string_view text) {
  const split_text parts = split(text);
  // Nothing after the first "#" is judged: it is never sent.
  const std::string_view judged = text.substr(0, parts.fragment ? offset_in(text, *parts.fragment) : text.size());
  for (unsigned char c : judged)
    if (c < 0x20 || c == 0x7f) return error("invalid control character in URL");
  components out;
  if (parts.scheme) out.scheme = text::ascii_lower(*parts.scheme);
  if (parts.authority) {
    const authority_parts pieces = split_authority(*parts.authority);
    if (auto problem = authority_problem(text, *parts.authority, pieces)) return error(std::move(*problem));
    authority_text a;
    if (pieces.userinfo) {
      auto userinfo = escaped(text, *pieces.userinfo, place::authority);
      if (!userinfo) return std::move(userinfo).err();
      a.userinfo = std::move(userinfo.value());
    }
    auto host = escaped(text, pieces.host, place::authority);
    if (!host) return std::move(host).err();
    a.host = std::move(host.value());
    auto after_host = escaped(text, pieces.after_host, place::authority);
    if (!after_host) return std::move(after_host).err();
    a.after_host = std::move(after_host.value());
    a.whole = (a.userinfo ? *a.userinfo + "@" : std::string()) + a.host + a.after_host;
    out.authority = std::move(a);
  }
  // The scheme and the delimiters never need escaping.
  auto path = escaped(text, parts.path, place::sent);
  if (!path) return std::move(path).err();
  out.path = std::move(path.value());
  if (parts.query) {
    auto query = escaped(text, *parts.query, place::sent);
    if (!query) return std::move(query).err();
    out.query = std::move(query.value());
  }
  if (parts.fragment) {
    auto fragment = escaped(text, *parts.fragment, place::fragment);
    if (!fragment) return std::move(fragment).err();
    out.fragment = std::move(fragment.value());
  }
  if (!well_formed(out)) return error("invalid URL");
  return out;
}

}  // namespace tiwo::uri
