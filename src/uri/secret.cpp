/*
 * Finds the bytes of a URL text that may be a password and builds the text with "***" in their
 * place. password_in tries the authority first, then the rest of the text. The other two run it on
 * the whole text, so their offsets must count from that text's start.
 */
#include "uri/secret.hpp"

#include <algorithm>

#include "text.hpp"

namespace tiwo::uri {

using text::is_digit;

namespace {


// The ":" that would start the port of an authority without "@": the first
// one, or the first after an IP literal's "]".
std::size_t port_colon(std::string_view authority) {
  // In "[::1]:x" the search starts at the "]", past the address's own colons; an unclosed "["
  // falls back to the first ":".
  const auto close = authority.starts_with("[") ? authority.find(']') : std::string_view::npos;
  return authority.find(':', close == std::string_view::npos ? 0 : close);
}

}  // namespace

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
    // "user:pw@host" takes "user" for a scheme, so start is 5 and the range is 5 to 7, "pw".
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

std::string hidden(std::string_view text, std::size_t from, bool with_fragment) {
  const auto secret = password_in(text);
  std::string out;
  std::size_t at = from;
  // A secret that began before `from` is clamped to it, so its tail is still masked; one that
  // ended by then is skipped.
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

std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size) {
  const auto secret = password_in(text);
  // Both ranges are half-open; a single shared byte masks the whole piece.
  const bool overlaps = secret && at < secret->end && secret->begin < at + size;
  return text::quoted(overlaps ? std::string_view("***") : text.substr(at, size));
}

}  // namespace tiwo::uri
