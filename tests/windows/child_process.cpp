#include "child_process.hpp"
#include "console_reader.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/wide_text_win.hpp"

// The C runtime's own splitting of the process's command line.
struct _startupinfo {
  int newmode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, _startupinfo* info);

namespace tiwo::test {

namespace {

std::string read_all(HANDLE h) {
  std::string data;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) data.append(buffer, n);
  return data;
}

void write_out(const std::string& bytes) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
}

// Child: the arguments as the program sees them, then as the C runtime
// splits the same command line, each ended by a NUL, the lists parted by \1.
int print_arguments() {
  std::string out;
  for (const auto& a : platform::arguments(0, nullptr)) out += a + '\0';
  out += '\1';
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  _startupinfo info{0};
  __wgetmainargs(&argc, &argv, &env, 0, &info);
  for (int i = 0; i < argc; ++i) out += platform::narrow(argv[i]) + '\0';
  write_out(out);
  return 0;
}

// Ctrl+C as the system delivers it: a new thread in the process runs the
// dispatcher of the console handlers. Needs no console, and touches no other
// process attached to one.
void deliver_ctrl_c() {
  const auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (dispatch == nullptr) return;
  HANDLE t = CreateThread(nullptr, 0, dispatch, reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_C_EVENT)), 0,
                          nullptr);
  if (t != nullptr) CloseHandle(t);
}

// Child: a staging file mid-body, then the way the process ends. Status 5
// means no interruption arrived.
int stage_and_end(const std::string& how, const std::string& part, const std::string& out) {
  platform::install_interrupt_handling();
  auto file = platform::staging_file::create(part);
  if (!file || file->write("body", 4)) return 9;
  if (how == "--stage-and-die") TerminateProcess(GetCurrentProcess(), 7);
  if (how == "--stage-and-ctrl-c") deliver_ctrl_c();
  if (how == "--stage-and-ctrl-c-after-finish") {
    if (file->finish()) return 8;
    deliver_ctrl_c();
  }
  if (how == "--ctrl-c-while-moving") {
    if (file->finish()) return 8;
    const platform::interrupt_hold hold;
    deliver_ctrl_c();
    Sleep(300);  // the handler is waiting by now
    if (file->commit(out)) return 6;
  }
  Sleep(10000);
  return 5;
}

// Child: holds the file at path open as a scanner does, sharing reading,
// writing and deleting; says "held" once it does, and when its standard
// input ends, prints what it reads through its handle.
int hold_open(const std::string& path) {
  HANDLE h = CreateFileW(platform::widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 3;
  write_out("held\n");
  read_all(GetStdHandle(STD_INPUT_HANDLE));
  write_out(read_all(h));
  CloseHandle(h);
  return 0;
}

}  // namespace

child_result run_self(const std::string& tail) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + platform::widen(tail);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  child_result r;
  const BOOL started =
      CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    CloseHandle(out_read);
    CloseHandle(err_read);
    return r;
  }
  std::thread err_reader([&] { r.err = read_all(err_read); });
  r.out = read_all(out_read);
  err_reader.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  r.status = status;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(out_read);
  CloseHandle(err_read);
  return r;
}

}  // namespace tiwo::test

int main(int argc, char** argv) {
  // The child's roles, chosen by the first argument.
  if (argc >= 2 && std::string(argv[1]) == "--print-arguments") return tiwo::test::print_arguments();
  if (argc >= 2 && std::string(argv[1]) == "--write-error-line") {
    tiwo::platform::write_error_line("failed: Get \"https://b\xc3\xbc\x63her.test/\": \xe2\x82\xac\n");
    return 1;
  }
  const auto args = tiwo::platform::arguments(argc, argv);
  if (args.size() >= 3 && args[1].rfind("--stage-and-", 0) == 0) return tiwo::test::stage_and_end(args[1], args[2], "");
  if (args.size() >= 4 && args[1] == "--ctrl-c-while-moving") return tiwo::test::stage_and_end(args[1], args[2], args[3]);
  // A scanner holding a file, for tests/windows/test_held_output.py.
  if (args.size() >= 3 && args[1] == "--hold") return tiwo::test::hold_open(args[2]);
  // Roles on a console, for tests/windows/test_console_terminal.py.
  if (argc >= 2 && std::string(argv[1]) == "--stderr-is-console") {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 0 : 1;
  }
  // --read-console <out file> -- <command line>
  if (argc >= 3 && std::string(argv[1]) == "--read-console") return tiwo::test::run_and_read_console(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
