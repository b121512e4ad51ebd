#pragma once
// Bytes as lower-case hexadecimal, as known-answer files and tables write them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tiwo::test {

inline std::string hex(const std::uint8_t* p, std::size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

template <class C>
std::string hex(const C& c) {
  return hex(c.data(), c.size());
}

}  // namespace tiwo::test
