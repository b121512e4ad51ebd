/*
 * Brackets a child's console output by the cursor row before it starts and after it ends, then
 * copies the cells between from the screen buffer into a file. The screen is reached through
 * standard error, which must be a console both times. Otherwise, or if the child cannot start or
 * the file cannot be written, the result is no_run.
 */
#include "console_reader.hpp"

#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/wide_text_win.hpp"

namespace tiwo::test {

namespace {

constexpr int no_run = 255;

// The text of rows [first, last] of the screen, each without trailing blanks.
std::wstring rows(HANDLE screen, SHORT first, SHORT last, SHORT width) {
  std::wstring text;
  std::wstring row(static_cast<size_t>(width), L' ');
  for (SHORT y = first; y <= last; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(width), COORD{0, y}, &read)) break;
    std::wstring line = row.substr(0, read);
    // On a blank row npos + 1 wraps to 0, so everything is erased and only the line feed remains.
    line.erase(line.find_last_not_of(L' ') + 1);
    text += line + L'\n';
  }
  return text;
}

}  // namespace

int run_and_read_console(const char* out_file) {
  HANDLE screen = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  if (!GetConsoleScreenBufferInfo(screen, &before)) return no_run;
  const wchar_t* tail = std::wcsstr(GetCommandLineW(), L" -- ");
  if (tail == nullptr) return no_run;
  // A writable copy, because CreateProcessW may modify the command line it is given.
  std::wstring command_line(tail + 4);

  // The child shares this console: no new console, standard handles inherited.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return no_run;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = no_run;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);

  CONSOLE_SCREEN_BUFFER_INFO after{};
  if (!GetConsoleScreenBufferInfo(screen, &after)) return no_run;
  // The cursor ends on the row after the child's last line feed.
  const SHORT last = after.dwCursorPosition.X == 0 ? after.dwCursorPosition.Y - 1 : after.dwCursorPosition.Y;
  // Starting at column 0 of row 5, two short lines leave the cursor on row 7, so rows 5 and 6 are
  // read; with no output, last is 4 and the text is empty.
  const std::string text = platform::narrow(rows(screen, before.dwCursorPosition.Y, last, after.dwSize.X));

  HANDLE file = CreateFileW(platform::widen(out_file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return no_run;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return wrote ? static_cast<int>(status) : no_run;
}

}  // namespace tiwo::test
