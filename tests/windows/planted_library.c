/* A library planted where a program might look for one of its libraries:
 * its entry point leaves a mark beside itself, <its path>.loaded, as an
 * attacker's code would run there. It exports nothing. The planted-library
 * tests (test_planted_library.py) copy it under the names Windows would
 * look for beside the program, and look for marks. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t mark[MAX_PATH + 8];
    const DWORD n = GetModuleFileNameW(self, mark, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      lstrcatW(mark, L".loaded");
      HANDLE h = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  return TRUE;
}
