/*
 * Takes URL text to a checked, escaped reference, and a split authority to a destination.
 * read_reference refuses control characters, lets escape_unsafe check the authority and
 * percent-encode what may not stand raw, splits the result, and has well_formed reject what
 * escaping cannot mend. destination_of is the later step: it works on a host that may still hold
 * escapes, and decodes a name before IDNA conversion.
 */
#include "uri/reader.hpp"

#include <algorithm>

#include "platform/idna.hpp"
#include "text.hpp"
#include "uri/address.hpp"
#include "uri/redaction.hpp"

namespace tiwo::uri {

namespace {

using text::quoted;

constexpr char hex_digits[] = "0123456789ABCDEF";

// Characters that never stand raw in a URL but that servers and users put in
// Location values and command lines all the same.
bool needs_escape(unsigned char c) {
  if (c >= 0x80) return true;
  // "%" is absent here, so escapes already in the text are not escaped twice.
  switch (c) {
    case ' ': case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Setting bit 0x20 folds upper case onto lower: 'F' becomes 'f', which gives 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}
bool is_hex(char c) { return hex_value(c) >= 0; }

// The authority must read as one "@" at most, user information without raw
// characters, a host, then optionally a colon and digits. Reasons never
// quote what may be a password.
std::optional<error> check_authority(std::string_view text, text_span authority, std::optional<text_span> secret) {
  const std::string_view whole = text.substr(authority.begin, authority.end - authority.begin);
  if (!authority_is_clean(text)) {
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
  // Bytes from 0x80 up pass here, since an international host name may stand raw until
  // escape_unsafe encodes it.
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    const auto c = static_cast<unsigned char>(host_port[i]);
    if (c < 0x80 && needs_escape(c))
      return error("invalid character " + quoted_piece(text, host_begin + i, 1, secret) + " in host name");
  }
  // A bracketed host ends after its "]", as the colons inside belong to the address; any other
  // ends at its first colon.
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
  // What follows the host must start with a colon, so "[::1]80" fails. A bare ":" passes, and the
  // number's range is left to destination_of.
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
  // The authority is checked on the raw text, since after escaping a space in it would look like a
  // "%20" written on purpose.
  if (authority) {
    if (auto bad = check_authority(text, *authority, secret)) return *bad;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A "%" needs two hex digits after it; the length test comes first, so a "%4" at the end is
    // refused without reading past it.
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

// "[" IPv6address or IPvFuture "]".
bool is_ip_literal(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  if (read_ipv6(inside)) return true;
  // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
  const auto dot = inside.find('.');
  // The shortest form is four characters, as in "v1.a". A dot before index 2 leaves no room for a
  // hex digit after the "v".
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
    const auto parts = split_authority(*ref.authority);
    if (!parts.well_formed) return false;
    if (parts.userinfo && has_bracket(*parts.userinfo)) return false;
    // destination_of accepts only IPv6 in brackets, so an IPvFuture host that passes here still
    // yields no destination.
    if (kind_of_host(parts.host) == host_kind::ip_literal ? !is_ip_literal(parts.host) : has_bracket(parts.host))
      return false;
  }
  if (has_bracket(ref.path) || (ref.query && has_bracket(*ref.query))) return false;
  if (ref.fragment && (has_bracket(*ref.fragment) || ref.fragment->find('#') != std::string::npos)) return false;
  // Without a "/" the whole path is the first segment. "./a:b" passes, as its colon stands in the
  // second.
  if (!ref.scheme && !ref.authority && ref.path.substr(0, ref.path.find('/')).find(':') != std::string::npos)
    return false;
  return true;
}

bool is_host_name(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return !host.empty();
}

}  // namespace

result<reference> read_reference(std::string_view text) {
  // The unsigned type matters: where char is signed, UTF-8 bytes would be negative, count as below
  // 0x20 and be refused as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return error("invalid control character in URL");
  const auto escaped = escape_unsafe(text);
  if (!escaped) return escaped.err();
  reference ref = reference::split(escaped.value());
  if (!well_formed(ref)) return error("invalid URL");
  if (ref.scheme) ref.scheme = text::ascii_lower(*ref.scheme);
  return ref;
}

// Makes one pass and does not read its own output again, so "%2541" gives "%41", not "A". A "%"
// without two hex digits is copied as it is.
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

result<destination> destination_of(uri::scheme s, const authority_parts& authority) {
  // The reader lets no other authority through; a caller that splits its own gets no destination from one.
  if (!authority.well_formed) return error("invalid URL");
  const std::string_view written = authority.host;
  std::string host;
  std::optional<boost::asio::ip::address> ip;
  switch (kind_of_host(written)) {
    case host_kind::ip_literal: {
      const std::string_view inside = text::unbracket(written);
      // The closing bracket is checked here because parts split by another caller need not have
      // passed is_ip_literal.
      const auto v6 = written.size() >= 2 && written.back() == ']' ? read_ipv6(inside) : std::nullopt;
      if (!v6) return error("unsupported host " + quoted(written));
      host = text::ascii_lower(inside);
      ip = *v6;
      break;
    }
    case host_kind::ipv4:
      host = written;
      // Dereferenced without a test: kind_of_host must answer ipv4 only for text that read_ipv4
      // accepts.
      ip = *read_ipv4(written);
      break;
    case host_kind::name: {
      // The reader has turned raw UTF-8 into escapes, and IDNA conversion wants the characters
      // themselves. The name check comes after it, so "a%2Fb", decoded to "a/b", is refused.
      const std::string name = decoded(written);
      auto ascii = platform::host_to_ascii(name);
      if (!ascii || !is_host_name(*ascii)) return error("invalid host name " + quoted(name));
      host = std::move(*ascii);
      break;
    }
  }

  std::uint16_t port = default_port(s);
  // Both "host" and "host:" keep the scheme's default port.
  if (authority.port && !authority.port->empty()) {
    const auto written_port = text::parse_port(*authority.port);
    if (!written_port) return error("invalid port " + quoted(*authority.port) + " after host");
    port = *written_port;
  }
  return make_destination(s, std::move(host), ip, port);
}

}  // namespace tiwo::uri
