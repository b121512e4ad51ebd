/*
 * Reads the wide variable into a buffer grown to fit, then narrows it.
 */
#include "platform/environment.hpp"

#include <windows.h>

#include "platform/wide_text_win.hpp"

namespace tiwo::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first, so a stale not-found code cannot make an empty value look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    // A 100-character value gives 101 here, then 100 on the retry.
    value.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace tiwo::platform
