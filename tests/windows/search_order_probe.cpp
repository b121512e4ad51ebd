// The start-up hook of tiwo.exe (src/platform/windows/library_search.cpp),
// linked in as it is there, against a static initialiser that loads a
// library by name before main, as any part of a program may. The library
// (planted_library.dll) lies beside the program and must not be loaded:
// the hook has restricted the search to the system folder before any
// initialiser runs. Then the same library by its full path, which must load
// (and leave its mark). Prints one line for each:
//   by name before main: loaded|not loaded
//   by full path: loaded|not loaded

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* library = L"planted_library.dll";

const bool loaded_by_name = LoadLibraryW(library) != nullptr;

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring beside(self, n);
  beside = beside.substr(0, beside.rfind(L'\\') + 1) + library;
  const bool loaded_by_path = LoadLibraryW(beside.c_str()) != nullptr;
  std::printf("by name before main: %s\nby full path: %s\n", loaded_by_name ? "loaded" : "not loaded",
              loaded_by_path ? "loaded" : "not loaded");
  return 0;
}
