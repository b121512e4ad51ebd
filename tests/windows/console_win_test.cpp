// The one line on standard error: UTF-8 bytes to a pipe, wide text to a console.

#include <windows.h>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/console.hpp"

namespace tiwo::platform {
namespace {

const char* const line = "failed: Get \"https://b\xc3\xbc\x63her.test/\": \xe2\x82\xac\n";

TEST(console_win, a_pipe_gets_the_utf8_bytes_in_one_line_without_cr) {
  const auto child = test::run_self("--write-error-line");
  EXPECT_EQ(child.status, 1u);
  EXPECT_EQ(child.err, line);
  EXPECT_EQ(child.out, "");
}

// A console of this process's own: what lands in its screen buffer must be the
// characters, not the UTF-8 bytes read in some code page.
TEST(console_win, a_console_gets_the_characters) {
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here (" << GetLastError() << ")";
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, screen);
  // A code page that would misread the UTF-8 bytes if they were written as they are.
  const UINT saved_cp = GetConsoleOutputCP();
  SetConsoleOutputCP(1252);
  CONSOLE_SCREEN_BUFFER_INFO before{};
  GetConsoleScreenBufferInfo(screen, &before);

  write_error_line(line);

  wchar_t cells[64] = {};
  DWORD read = 0;
  const COORD start{0, before.dwCursorPosition.Y};
  const BOOL readable = ReadConsoleOutputCharacterW(screen, cells, 38, start, &read);
  DWORD mode = 0;
  const BOOL is_console = GetConsoleMode(screen, &mode);
  SetConsoleOutputCP(saved_cp);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(screen);
  FreeConsole();
  // Under Wine without a display, a console made by AllocConsole is neither a
  // console to GetConsoleMode nor a screen to read back; the console Wine
  // gives a program started on a terminal is both (test_console_terminal.py).
  if (!is_console || !readable) GTEST_SKIP() << "no usable console here";
  EXPECT_EQ(std::wstring(cells, read), L"failed: Get \"https://b\u00fccher.test/\": \u20ac");
}

}  // namespace
}  // namespace tiwo::platform
