#include "platform/console.hpp"

#include <windows.h>

#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

void write_error_line(std::string_view line) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  DWORD mode = 0;
  // A console takes wide text, whatever its code page; a file or a pipe gets
  // the UTF-8 bytes as they are, with no carriage return added.
  if (GetConsoleMode(err, &mode)) {
    const std::wstring wide = widen(line);
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

}  // namespace tiwo::platform
