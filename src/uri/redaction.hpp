#pragma once
// URLs as error texts show them: a password never in the clear, whether the
// text reads as a URL or not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "uri/reference.hpp"

namespace tiwo::uri {

// A reference read, with the password of its user information as "***".
std::string redacted(const reference& ref);
// The text of a URL, reference or proxy setting, which may not read, as an
// error quotes it: without its fragment, and with its password shown as
// "***". Where the text does not split cleanly into an authority,
// everything from after the scheme to the last "@" is shown as "***".
std::string redacted_text(std::string_view text);
// The same with the fragment kept: the whole of a Location as the server sent it.
std::string redacted_whole_text(std::string_view text);

// The pieces the reader words its reasons with.
struct text_span {
  std::size_t begin = 0, end = 0;
  bool holds(std::size_t at) const { return at >= begin && at < end; }
};
// Where the authority lies in text, or nothing.
std::optional<text_span> authority_span(std::string_view text);
// What may hold a password in a text that does not read as a clean URL:
// everything from after the scheme (and any slashes or backslashes after
// it) to the last "@", since a "/", "?" or "#" in a password ends the
// authority early for a standard reader. Nothing when there is no "@".
std::optional<text_span> doubtful_secret(std::string_view text);
// A piece of text quoted for a reason text, or "***" where it may be secret.
std::string quoted_piece(std::string_view text, std::size_t at, std::size_t size, std::optional<text_span> secret);

}  // namespace tiwo::uri
