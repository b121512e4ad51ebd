#include "text.hpp"

#include <openssl/evp.h>

#include <boost/url/grammar/ci_string.hpp>
#include <algorithm>
#include <charconv>

namespace tiwo::text {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<std::uint64_t> parse_number(std::string_view text, int base, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  // from_chars would take a leading '-' for a signed type only; checked anyway.
  if (text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

void escape_byte(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 0xF]);
}

// The length of the UTF-8 sequence at the start of s, or 0 when it is not
// one (overlong, a surrogate, past U+10FFFF, or cut short).
std::size_t utf8_length(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  else return 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (s.size() < n || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return n;
}

// The code point of a valid UTF-8 sequence.
char32_t code_point(std::string_view sequence) {
  const auto byte = [&sequence](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  char32_t c = byte(0) & (0xFF >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

// Unicode's format characters (general category Cf, Unicode 15): invisible,
// and some of them (the bidirectional marks, embeddings, overrides and
// isolates) reorder how the rest of a line is displayed.
struct code_range {
  char32_t first, last;
};
constexpr code_range format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// C1 controls (U+0080..U+009F), the line and paragraph separators (U+2028,
// U+2029) and the format characters: valid UTF-8 that still moves the
// cursor, breaks the line, hides or reorders what a reader sees.
bool unsafe_to_show(std::string_view sequence) {
  const char32_t c = code_point(sequence);
  if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) return true;
  for (const auto& range : format_characters) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return boost::urls::grammar::ci_is_equal(a, b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  return parse_number(text, 10, max);
}

std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max) { return parse_number(text, 16, max); }

std::optional<std::uint16_t> parse_port(std::string_view text) {
  const auto n = parse_decimal(text, 65535);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) escape_byte(out, c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) escape_byte(out, c);
      else out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text.substr(i));
    if (n == 0) {
      escape_byte(out, c);
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, n);
    if (unsafe_to_show(sequence)) {
      for (unsigned char b : sequence) escape_byte(out, b);
    } else {
      out += sequence;
    }
    i += n;
  }
  return out;
}

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the scheme that starts text and is followed by ":", or 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// dec-octet: "0" to "255", without leading zeros.
bool is_dec_octet(std::string_view s) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return false;
  int value = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

}  // namespace

uri_parts split_uri(std::string_view text) {
  uri_parts parts;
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
  if (text.substr(0, 2) == "//") {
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
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos) {
      parts.host = authority;
      return parts;
    }
    ++host_end;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  parts.host = authority.substr(0, host_end);
  const std::string_view rest = authority.substr(host_end);
  if (rest.empty()) {
    parts.well_formed = true;
    return parts;
  }
  if (rest.front() != ':') return parts;
  parts.port = rest.substr(1);
  parts.well_formed = std::all_of(parts.port->begin(), parts.port->end(), is_digit);
  return parts;
}

host_kind kind_of_host(std::string_view host) {
  if (!host.empty() && host.front() == '[') return host_kind::ip_literal;
  int parts = 0;
  for (std::size_t begin = 0;; ++parts) {
    const auto dot = host.find('.', begin);
    if (!is_dec_octet(host.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin)))
      return host_kind::name;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return parts == 3 ? host_kind::ipv4 : host_kind::name;
}

std::optional<std::string_view> url_authority(std::string_view url) { return split_uri(url).authority; }

bool authority_is_clean(std::string_view url) {
  const auto authority = url_authority(url);
  if (!authority) return true;
  const auto at = authority->find('@');
  return (at == std::string_view::npos || authority->find('@', at + 1) == std::string_view::npos) &&
         authority->find('\\') == std::string_view::npos;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tiwo::text
