// The library search restricted to the system folder, before any other code
// of the program runs.
//
// tiwo.exe runs from download folders, where anything may lie beside it.
// Every library it imports is one that Windows takes from its own folder
// whatever the search order (KnownDLLs); a library loaded later by name,
// by the program or by a system library for what that one imports, would
// be looked for in the program's folder first. SetDefaultDllDirectories
// ends that for the whole process.
//
// main is too late for it: the C runtime's start-up and the static
// initialisers run before it (Asio's starts Winsock, for one), and any of
// them may load a library. A TLS callback runs before all of them: the
// loader calls the program's callbacks as soon as its imports are bound,
// before its entry point. OpenSSL starts later still, at the first TLS
// context.
#include <windows.h>

namespace {

void NTAPI restrict_library_search(PVOID, DWORD reason, PVOID) {
  // Windows 8 and later have the call; the program's manifest asks for 10.
  if (reason == DLL_PROCESS_ATTACH) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

// The loader finds the callbacks in the program's TLS directory, which the
// C runtime (tlssup) makes from the .CRT$XL* sections in name order: .CRT$XLB
// comes before the runtime's own callback (.CRT$XLC).
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK tiwo_restrict_library_search =
    restrict_library_search;
