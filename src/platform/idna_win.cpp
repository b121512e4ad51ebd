/*
 * Turns a host name into lower-case ASCII: a name already in ASCII is only lower-cased, any other
 * goes through UTF-16 and IdnToAscii, and a failed conversion gives nullopt.
 */
#include "platform/idna.hpp"

#include "text.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

std::optional<std::string> host_to_ascii(std::string_view host) {
  std::string out(host);
  const bool ascii =
      std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    if (out.find('\0') != std::string::npos) return std::nullopt;
    // The system converter follows the IDNA2003 mapping ("faß" gives "fass"),
    // as the other build's transitional processing does.
    const std::wstring wide = widen(out);
    if (wide.empty()) return std::nullopt;
    const int size = static_cast<int>(wide.size());
    // Called without a buffer, it returns the length needed. The input length is explicit, so no
    // terminating null is counted or written.
    const int n = IdnToAscii(0, wide.c_str(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring converted(static_cast<std::size_t>(n), L'\0');
    if (IdnToAscii(0, wide.c_str(), size, converted.data(), n) != n) return std::nullopt;
    out = narrow(converted);
  }
  return text::ascii_lower(out);
}

}  // namespace tiwo::platform
