#include "platform/interrupt.hpp"

#include <windows.h>

#include <iterator>

#include "platform/extended_path_win.hpp"

namespace tiwo::platform {

namespace {

// The console's handler runs on a thread of its own; this lock keeps it out
// while the attempt's thread holds interruptions off.
SRWLOCK guard = SRWLOCK_INIT;
int hold_depth = 0;

// The longest path the system takes, and its end. Changed only under the lock.
wchar_t staging_path[32768];

BOOL WINAPI on_console_event(DWORD) {
  // Waits for a hold to end: a move onto the output completes first, and its
  // staging path is no longer registered by then. Never released: the
  // process ends here.
  AcquireSRWLockExclusive(&guard);
  // A staging file of the program goes with its handle, which is marked to
  // be deleted until the move; a file registered here goes by its path.
  if (staging_path[0] != L'\0') DeleteFileW(staging_path);
  // What the default handler ends with, without running any of the
  // program's code on the way out while its thread is stopped anywhere.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void install_interrupt_handling() { SetConsoleCtrlHandler(on_console_event, TRUE); }

interrupt_hold::interrupt_hold() {
  if (hold_depth++ == 0) AcquireSRWLockExclusive(&guard);
}

interrupt_hold::~interrupt_hold() {
  if (--hold_depth == 0) ReleaseSRWLockExclusive(&guard);
}

void remove_on_interrupt(const std::string& path) {
  // In the form the staging file was created by, resolved here: the handler
  // must not allocate.
  const std::wstring wide = extended_path(path);
  const interrupt_hold hold;
  if (wide.size() >= std::size(staging_path)) {
    staging_path[0] = L'\0';
    return;
  }
  wide.copy(staging_path, wide.size());
  staging_path[wide.size()] = L'\0';
}

void keep_on_interrupt() {
  const interrupt_hold hold;
  staging_path[0] = L'\0';
}

}  // namespace tiwo::platform
