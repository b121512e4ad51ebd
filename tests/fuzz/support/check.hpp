#pragma once
// The invariants of the fuzz targets: a broken one prints what it was and
// aborts, which libFuzzer reports as a crash (with the stack) and the input
// that did it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// The pieces of outside text an error line quotes, without the line's own
// wording (a password "ract" is not shown by "invalid control character"),
// their escapes ("\"", "\\", "\n", "\r", "\t", "\xHH") read back into bytes so
// that an escape is never taken for the letters it is written with.
inline std::vector<std::string> quoted_parts(std::string_view line) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::string> out;
  bool inside = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      inside = !inside;
      if (inside) out.emplace_back();
    } else if (!inside) {
      continue;
    } else if (line[i] == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      if (e == 'n') out.back().push_back('\n');
      else if (e == 'r') out.back().push_back('\r');
      else if (e == 't') out.back().push_back('\t');
      else if (e == 'x' && i + 2 < line.size() && hex(line[i + 1]) >= 0 && hex(line[i + 2]) >= 0) {
        out.back().push_back(static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2])));
        i += 2;
      } else {
        out.back().push_back(e);
      }
    } else {
      out.back().push_back(line[i]);
    }
  }
  return out;
}

// Whether an error line quotes what (a password, say) anywhere.
inline bool quotes(std::string_view line, std::string_view what) {
  const auto parts = quoted_parts(line);
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return p.find(what) != std::string::npos; });
}

}  // namespace tiwo::fuzz
