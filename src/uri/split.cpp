/*
 * Cuts a URI reference into components, an authority into user information, host and port, and
 * sorts hosts by their form. The parts are views into the caller's text, which must outlive them;
 * authority_span relies on this when it turns a view's address into an offset. Nothing here fails
 * with an error: a bad authority only leaves well_formed false.
 */
#include "uri/split.hpp"

#include <algorithm>
#include <cstddef>

namespace tiwo::uri {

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
  // At most three digits keep value within 999. "0" passes, "01" does not.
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
  // The fragment goes first, since it may hold a "?": "a#b?c" has the fragment "b?c" and no query.
  // With both cut off, only a "/" can end the authority below.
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
  // User information is cut off before the port is looked for, as it may hold a ":" itself.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::size_t host_end = 0;
  if (!authority.empty() && authority.front() == '[') {
    host_end = authority.find(']');
    // Without a "]" the host's end is unknown, so all that is left becomes the host and
    // well_formed stays false.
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
  // "h:" gives an empty port, which passes because all_of holds for an empty range.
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

}  // namespace tiwo::uri
