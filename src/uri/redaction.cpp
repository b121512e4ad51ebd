#include "uri/redaction.hpp"

#include <algorithm>

#include "text.hpp"
#include "uri/reader.hpp"
#include "uri/split.hpp"

namespace tiwo::uri {

namespace {

// text with the part hidden, if any, written "***"; without its fragment
// (which is never sent) when asked, looked for after the hidden part.
std::string with_hidden(std::string_view text, std::optional<text_span> hidden, bool drop_fragment) {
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
std::optional<text_span> password_of(std::string_view text, text_span authority) {
  const std::string_view whole = text.substr(authority.begin, authority.end - authority.begin);
  const auto at = whole.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto colon = whole.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return text_span{authority.begin + colon + 1, authority.begin + at};
}

std::string redacted_form(std::string_view text, bool drop_fragment) {
  const auto authority = authority_span(text);
  // A text that reads has a clean authority: its password alone is hidden.
  if (authority && read_reference(text)) return with_hidden(text, password_of(text, *authority), drop_fragment);
  auto hidden = doubtful_secret(text);
  // An authority that still splits cleanly at its one "@" keeps its user name in view.
  if (hidden && authority && authority->holds(hidden->end) && authority_is_clean(text))
    hidden = password_of(text, *authority);
  return with_hidden(text, hidden, drop_fragment);
}

}  // namespace

std::optional<text_span> authority_span(std::string_view text) {
  const auto authority = url_authority(text);
  if (!authority) return std::nullopt;
  const auto begin = static_cast<std::size_t>(authority->data() - text.data());
  return text_span{begin, begin + authority->size()};
}

std::optional<text_span> doubtful_secret(std::string_view text) {
  std::size_t begin = 0;
  const auto colon = text.find(':');
  const bool has_scheme = colon != std::string_view::npos && colon > 0 && text.find_first_of("/?#") > colon;
  if (has_scheme) begin = colon + 1;
  const std::size_t after_slashes = std::min(text.find_first_not_of("/\\", begin), text.size());
  // Without a scheme, only a leading "//" (or what some readers take for one) starts an authority.
  if (!has_scheme && after_slashes < 2) return std::nullopt;
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < after_slashes) return std::nullopt;
  return text_span{after_slashes, at};
}

std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size, std::optional<text_span> secret) {
  const bool overlaps = secret && at < secret->end && secret->begin < at + size;
  return text::quoted(overlaps ? std::string_view("***") : text.substr(at, size));
}

std::string redacted(const reference& ref) {
  const std::string text = ref.recomposed();
  // Without an authority, a would-be password sits in the path.
  if (!ref.authority) return with_hidden(text, doubtful_secret(text), false);
  const auto authority = authority_span(text);
  return with_hidden(text, authority ? password_of(text, *authority) : std::nullopt, false);
}

std::string redacted_text(std::string_view text) { return redacted_form(text, true); }

std::string redacted_whole_text(std::string_view text) { return redacted_form(text, false); }

}  // namespace tiwo::uri
