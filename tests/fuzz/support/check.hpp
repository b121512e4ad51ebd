#pragma once
// The invariants of the fuzz targets: a broken one prints what it was and
// aborts, which libFuzzer reports as a crash (with the stack) and the input
// that did it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text.hpp"

namespace tiwo::fuzz {

[[noreturn]] inline void broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\ninvariant broken: %.*s\n  %s\n", static_cast<int>(what.size()), what.data(),
               text::printable(detail).c_str());
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

// An error line is one printable line: outside text in it is escaped.
inline void check_error_line(std::string_view line) {
  const bool printable = std::none_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (!printable) broken("an error line holds a control byte", line);
}

// The outside text an error line quotes, without the line's own wording
// (a password "ract" is not shown by "invalid control character").
inline std::string quoted_parts(std::string_view line) {
  std::string out;
  bool inside = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && inside && i + 1 < line.size()) {
      out.push_back(line[++i]);
    } else if (line[i] == '"') {
      inside = !inside;
      out.push_back('\n');
    } else if (inside) {
      out.push_back(line[i]);
    }
  }
  return out;
}

}  // namespace tiwo::fuzz
