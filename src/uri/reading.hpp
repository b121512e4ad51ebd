#pragma once
// The reading rules of a URL: what refuses a text, and the text with what
// needs it escaped. Generous in the path, query and fragment, strict in the
// authority; reasons never quote what may be a password.

#include <optional>
#include <string>
#include <string_view>

#include "uri/syntax.hpp"

namespace tiwo::uri {

// A reference read: its escaped text, or the reason it does not read.
struct reading {
  std::optional<std::string> problem;
  std::string text;  // escaped
};

// Reads text, split as parts.
reading read_text(std::string_view text, const split_text& parts);

}  // namespace tiwo::uri
