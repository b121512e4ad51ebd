#include "platform/arguments.hpp"

#include <windows.h>

#include "platform/command_line.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

namespace {

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
  // The C runtime's argv is in the ANSI code page and loses what it cannot
  // show; the wide command line has every character. Splitting UTF-8 gives
  // the same arguments as splitting UTF-16: the separators are all ASCII.
  const wchar_t* line = GetCommandLineW();
  return split_command_line(narrow(line ? line : L""), narrow(module_path()));
}

}  // namespace tiwo::platform
