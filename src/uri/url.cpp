#include "uri/url.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/idna.hpp"
#include "text.hpp"

namespace tiwo::uri {

namespace {

using text::quoted;

// ---------------------------------------------------------------- characters

constexpr char hex_digits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}
bool is_hex(char c) { return hex_value(c) >= 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters that never stand raw in a URL but that users and servers put in
// links all the same: escaped wherever they stand outside the authority.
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
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------- the split

// The five components of a reference as RFC 3986 splits them (section 3,
// appendix B), as views into the text. A scheme is one only by the grammar
// (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )) and with a ":" after it.
struct split_text {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // after "//", up to the first "/", "?" or "#"
  std::string_view path;
  std::optional<std::string_view> query;     // after the first "?"
  std::optional<std::string_view> fragment;  // after the first "#", whatever follows
};

std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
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

// An authority as section 3.2 splits it: user information up to the last
// "@", the host (an IP literal with its brackets), and what follows the host,
// which is nothing or ":" and the port in an authority that reads.
struct authority_parts {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::string_view after_host;
  bool closed = true;  // false for "[" without "]"
};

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

// ---------------------------------------------------------------- what may be secret

struct span {
  std::size_t begin = 0, end = 0;
};

std::size_t offset_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// The ":" that would start the port of an authority without "@": the first
// one, or the first after an IP literal's "]".
std::size_t port_colon(std::string_view authority) {
  const auto close = authority.starts_with("[") ? authority.find(']') : std::string_view::npos;
  return authority.find(':', close == std::string_view::npos ? 0 : close);
}

// Where the password stands in a text, whether it reads or not, as any
// reader may take it; nothing where no reader sees one. The user
// information starts after the scheme (or what may be one) and every slash
// or backslash after it, and ends at the last "@" before the host: the
// password is what follows its first ":". Two forms need more:
// - a password holding "/", "?" or "#" ends the authority early for a
//   standard reader, which then sees a host with a port that is no number:
//   all from that ":" to the text's last "@" may be the password;
// - "user:password@host" without slashes: all after the first ":" up to
//   the "@" may be the password.
std::optional<span> password_in(std::string_view text) {
  std::size_t after_scheme = 0;
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          text.substr(0, colon).find_first_of("/?#@\\") == std::string_view::npos;
  if (has_scheme) after_scheme = colon + 1;
  const std::size_t start = std::min(text.find_first_not_of("/\\", after_scheme), text.size());
  const std::size_t slashes = start - after_scheme;
  if (!has_scheme && slashes < 2) return std::nullopt;
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, end - start);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (slashes == 0) return span{start, start + at};
    const auto user_end = authority.substr(0, at).find(':');
    if (user_end == std::string_view::npos) return std::nullopt;
    return span{start + user_end + 1, start + at};
  }
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < end) return std::nullopt;
  if (slashes == 0) return authority.empty() || std::all_of(authority.begin(), authority.end(), is_digit)
                               ? std::nullopt
                               : std::optional<span>(span{start, at});
  const auto colon_at = port_colon(authority);
  if (colon_at == std::string_view::npos) return std::nullopt;
  const std::string_view port = authority.substr(colon_at + 1);
  if (std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
  return span{start + colon_at + 1, at};
}

// text from `from` on, with the secret written "***", cut at its fragment when asked.
std::string shown_as(std::string_view text, std::optional<span> secret, std::size_t from, bool with_fragment) {
  std::string out;
  std::size_t at = from;
  if (secret && secret->end > from) {
    const std::size_t begin = std::max(secret->begin, from);
    out.append(text.substr(from, begin - from));
    out += "***";
    at = secret->end;
  }
  std::string_view rest = text.substr(at);
  // The fragment is looked for after the secret, which may hold a "#" itself.
  if (!with_fragment) rest = rest.substr(0, rest.find('#'));
  out.append(rest);
  return out;
}

// A piece of the text quoted for a reason, or "***" where it may be secret.
std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size, std::optional<span> secret) {
  const bool overlaps = secret && at < secret->end && secret->begin < at + size;
  return quoted(overlaps ? std::string_view("***") : text.substr(at, size));
}

// ---------------------------------------------------------------- reading

// The authority reads one way only: user information up to the last "@",
// no backslash, user information and host without what never stands raw,
// no zone in an IPv6 address, then nothing or ":" and digits. Reasons never
// quote what may be a password.
std::optional<std::string> authority_problem(std::string_view text, std::string_view authority,
                                             std::optional<span> secret) {
  if (authority.find('\\') != std::string_view::npos) return "invalid character \"\\\\\" in authority";
  const authority_parts parts = split_authority(authority);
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
      return "invalid character " + quoted_piece(text, offset_in(text, host_port) + i, 1, secret) + " in host name";
  if (!parts.closed) return "missing ']' in host";
  // RFC 6874's "[fe80::1%25eth0]": a zone names an interface of the
  // machine that wrote the link, meaningless on this one.
  if (const auto zone = parts.host.find('%'); parts.host.starts_with("[") && zone != std::string_view::npos) {
    const auto address = read_ip(parts.host.substr(1, zone - 1));
    if (address && address->is_v6())
      return "unsupported IPv6 zone identifier " +
             quoted_piece(text, offset_in(text, parts.host) + zone, parts.host.size() - zone - 1, secret) +
             " in host";
  }
  if (!port_well_formed(parts.after_host))
    return "invalid port " + quoted_piece(text, offset_in(text, parts.after_host), parts.after_host.size(), secret) +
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
bool well_formed(const split_text& parts) {
  const auto has_bracket = [](std::string_view s) { return s.find_first_of("[]") != std::string_view::npos; };
  if (parts.authority) {
    const auto a = split_authority(*parts.authority);
    if (a.userinfo && has_bracket(*a.userinfo)) return false;
    if (a.host.starts_with("[") ? !is_ip_literal(a.host) : has_bracket(a.host)) return false;
  }
  if (!parts.scheme && !parts.authority && parts.path.substr(0, parts.path.find('/')).find(':') != std::string_view::npos)
    return false;
  return true;
}

// The text with what needs it escaped: in the path and query every byte that
// never stands raw, a "%" that starts no escape kept as written (browsers
// send it so); in the fragment, which is never sent, control bytes too;
// inside the authority only raw UTF-8 (an international host name), since
// the checks above refuse the rest there, and a "%" must start an escape.
result<std::string> escaped(std::string_view text, const split_text& parts, std::optional<span> secret) {
  const std::size_t authority_begin = parts.authority ? offset_in(text, *parts.authority) : text.size();
  const std::size_t authority_end = parts.authority ? authority_begin + parts.authority->size() : text.size();
  const std::size_t fragment_begin = parts.fragment ? offset_in(text, *parts.fragment) : text.size();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool in_authority = i >= authority_begin && i < authority_end;
    if (in_authority && c == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return error("invalid URL escape " + quoted_piece(text, i, std::min<std::size_t>(3, text.size() - i), secret));
    const bool control = c < 0x20 || c == 0x7f;
    if (in_authority ? c >= 0x80 : needs_escape(c) || (control && i >= fragment_begin)) {
      out.push_back('%');
      out.push_back(hex_digits[c >> 4]);
      out.push_back(hex_digits[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

template <class T>
std::optional<std::string> owned(std::optional<T> part) {
  return part ? std::optional<std::string>(*part) : std::nullopt;
}

// A reference read: its escaped components, or the reason it does not read.
struct reading {
  std::optional<std::string> problem;
  std::string text;  // escaped
};

reading read_text(std::string_view text, const split_text& parts, std::optional<span> secret) {
  // Nothing after the first "#" is judged: it is never sent.
  const std::string_view judged = text.substr(0, parts.fragment ? offset_in(text, *parts.fragment) : text.size());
  for (unsigned char c : judged)
    if (c < 0x20 || c == 0x7f) return {"invalid control character in URL", {}};
  if (parts.authority)
    if (auto problem = authority_problem(text, *parts.authority, secret)) return {std::move(problem), {}};
  auto out = escaped(text, parts, secret);
  if (!out) return {std::move(out).err().text, {}};
  if (!well_formed(split(out.value()))) return {"invalid URL", {}};
  return {std::nullopt, std::move(out.value())};
}

// ---------------------------------------------------------------- resolution

// Section 5.2.4: "/a/../../b" is "/b"; a ".." never climbs above the root,
// and "%2E" is not a dot. The output is a stack of pieces, each a segment
// with the "/" before it (the first may have none).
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

// ---------------------------------------------------------------- where it points

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// Whether the last label of a name is a number, as an address's last part
// is: the system resolvers read such a name ("127.1", "0x7f.1") as an
// address in forms of their own, so it is no name either.
bool ends_in_number(std::string_view host) {
  if (host.ends_with(".")) host.remove_suffix(1);
  const auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (!last.starts_with("0x")) return false;
  last.remove_prefix(2);
  return std::all_of(last.begin(), last.end(), is_hex);
}

// The host of an authority that reads: an IP literal only when it holds an
// IPv6 address; else its escapes decoded, in its IDNA ASCII form, an IPv4
// address when all of it is a dotted-decimal quad, and a name of letters,
// digits, "-", "." and "_" otherwise.
result<destination> destination_of(scheme s, const authority_parts& authority) {
  std::string host;
  std::optional<boost::asio::ip::address> ip;
  if (authority.host.starts_with("[")) {
    const std::string_view inside = authority.host.substr(1, authority.host.size() - 2);
    ip = read_ip(inside);
    if (!ip || !ip->is_v6()) return error("unsupported host " + quoted(authority.host));
    host = text::ascii_lower(inside);
  } else {
    const std::string name = decoded(authority.host);
    auto ascii = platform::host_to_ascii(name);
    if (!ascii) return error("invalid host name " + quoted(name));
    ip = read_ip(*ascii);
    if (!ip && ends_in_number(*ascii)) return error("invalid IPv4 address " + quoted(name));
    if (!ip && !is_host_name(*ascii)) return error("invalid host name " + quoted(name));
    host = std::move(*ascii);
  }
  std::uint16_t port = default_port(s);
  if (authority.after_host.size() > 1) {
    const auto written = text::parse_port(authority.after_host.substr(1));
    if (!written) return error("invalid port " + quoted(authority.after_host) + " after host");
    port = *written;
  }
  return make_destination(s, std::move(host), ip, port);
}

std::optional<credentials> credentials_of(std::optional<std::string_view> userinfo) {
  if (!userinfo) return std::nullopt;
  credentials c;
  const auto colon = userinfo->find(':');
  c.user = decoded(userinfo->substr(0, colon));
  if (colon != std::string_view::npos) c.password = decoded(userinfo->substr(colon + 1));
  c.basic = "Basic " + text::base64(c.user + ":" + c.password.value_or(""));
  return c;
}

}  // namespace

// ---------------------------------------------------------------- the value

result<url> url::read(std::string_view text) { return read_as(text, "", purpose::request); }

result<url> url::read_proxy_setting(std::string_view text) {
  // "proxy.example:3128" and "10.0.0.1:3128" have no scheme: they name an HTTP proxy.
  const bool written_whole = text.find("://") != std::string_view::npos;
  return read_as(text, written_whole ? "" : "http://", purpose::proxy);
}

result<url> url::read_as(std::string_view given, std::string_view implied, purpose use) {
  const std::string whole = std::string(implied) + std::string(given);
  const split_text raw = split(whole);
  const auto secret = password_in(whole);
  reading r = read_text(whole, raw, secret);
  if (r.problem)
    return error(quoted(shown_as(whole, secret, implied.size(), false)) + ": " + *r.problem);

  const split_text parts = split(r.text);
  url u;
  u.parts_ = {owned(parts.scheme), owned(parts.authority), std::string(parts.path), owned(parts.query),
              owned(parts.fragment)};
  if (u.parts_.scheme) u.parts_.scheme = text::ascii_lower(*u.parts_.scheme);
  u.finish(use);
  u.written_ = shown_as(whole, secret, implied.size(), true);
  u.shown_ = u.written_;
  return u;
}

result<url> url::resolve(std::string_view location) const {
  const split_text raw = split(location);
  const auto secret = password_in(location);
  reading r = read_text(location, raw, secret);
  if (r.problem) return error(quoted(shown_as(location, secret, 0, false)) + ": " + *r.problem);
  const split_text ref = split(r.text);

  // Section 5.2.2, the strict form: a reference with a scheme keeps its own.
  url target;
  components& t = target.parts_;
  const components& base = parts_;
  if (ref.scheme) {
    t = {text::ascii_lower(*ref.scheme), owned(ref.authority), remove_dot_segments(ref.path), owned(ref.query), {}};
  } else {
    t.scheme = base.scheme;
    if (ref.authority) {
      t.authority = std::string(*ref.authority);
      t.path = remove_dot_segments(ref.path);
      t.query = owned(ref.query);
    } else {
      t.authority = base.authority;
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.query ? owned(ref.query) : base.query;
      } else if (ref.path.front() == '/') {
        t.path = remove_dot_segments(ref.path);
        t.query = owned(ref.query);
      } else {
        // Section 5.2.3: the reference's path after the base's directory.
        std::string merged;
        if (base.authority && base.path.empty()) {
          merged = "/" + std::string(ref.path);
        } else {
          const auto slash = base.path.rfind('/');
          merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + std::string(ref.path);
        }
        t.path = remove_dot_segments(merged);
        t.query = owned(ref.query);
      }
    }
  }
  t.fragment = owned(ref.fragment);
  target.finish(purpose::request);
  target.written_ = shown_as(location, secret, 0, true);
  const std::string whole = target.text();
  target.shown_ = shown_as(whole, password_in(whole), 0, true);
  return target;
}

std::string url::text() const { return composed(parts_); }

// Section 5.3.
std::string url::composed(const components& parts) {
  std::string out;
  if (parts.scheme) out += *parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

void url::finish(purpose use) {
  scheme_ = parts_.scheme.value_or("");
  origin_form_ = parts_.path.empty() ? "/" : parts_.path;
  if (parts_.query) origin_form_ += "?" + *parts_.query;

  components plain = parts_;
  plain.fragment.reset();
  if (plain.authority) plain.authority->erase(0, plain.authority->rfind('@') + 1);
  referer_ = composed(plain);

  const auto named = scheme_named(scheme_);
  const bool usable = named && (use == purpose::proxy || *named != scheme::socks5);
  if (!usable) {
    destination_ = error((use == purpose::proxy ? "unsupported proxy scheme " : "unsupported protocol scheme ") +
                         quoted(scheme_));
    return;
  }
  const authority_parts authority = parts_.authority ? split_authority(*parts_.authority) : authority_parts{};
  if (authority.host.empty()) {
    destination_ = error(use == purpose::proxy ? "no host" : "no host in request URL");
    return;
  }
  destination_ = destination_of(*named, authority);
  login_ = credentials_of(authority.userinfo);

  // An ASCII name goes into the Host field as written (its escapes decoded);
  // an international one as its ASCII form, an IP literal in its brackets.
  std::string host(authority.host);
  if (!authority.host.starts_with("[")) {
    host = decoded(authority.host);
    const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii && destination_) host = destination_->host;
  }
  host_field_ = authority.after_host.size() > 1 ? host + std::string(authority.after_host) : host;
  absolute_form_ = scheme_ + "://" + host_field_ + origin_form_;
}

}  // namespace tiwo::uri
