#include "platform/extended_path_win.hpp"

#include <windows.h>

#include <optional>

#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

namespace {

// Forms the system takes literally, without resolving them: \\?\ and its
// NT spelling \??\ name a file, \\.\ a device.
constexpr std::wstring_view literal_forms[] = {LR"(\\?\)", LR"(\??\)", LR"(\\.\)"};

bool is_literal(std::wstring_view path) {
  for (const auto form : literal_forms)
    if (path.starts_with(form)) return true;
  return false;
}

// What GetFullPathNameW makes of path, as long as it is.
std::optional<std::wstring> full_path(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (;;) {
    if (size == 0) return std::nullopt;
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < size) {
      full.resize(n);
      return full;
    }
    // The working directory grew in between: n is the size needed now.
    size = n;
  }
}

}  // namespace

std::wstring extended_path(std::string_view path) {
  std::wstring wide = widen(path);
  if (is_literal(wide)) return wide;
  // Resolved first: the extended form leaves . and .., / and trailing dots
  // to the file system, which takes them as names. Resolving and prefixing is
  // what the system itself does with a plain path, less the length limit.
  auto full = full_path(wide);
  if (!full) return wide;
  if (is_literal(*full)) return std::move(*full);  // a device name such as NUL
  if (full->starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full->substr(2);
  if (full->size() >= 3 && (*full)[1] == L':' && (*full)[2] == L'\\') return LR"(\\?\)" + *full;
  return std::move(*full);
}

}  // namespace tiwo::platform
