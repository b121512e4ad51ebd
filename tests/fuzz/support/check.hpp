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

}  // namespace tiwo::fuzz
