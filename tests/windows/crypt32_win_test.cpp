// Libraries the program loads by name come from the system folder alone.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/crypt32_win.hpp"

namespace tiwo::platform {
namespace {

std::wstring folder_of(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring full(path, n);
  return full.substr(0, full.rfind(L'\\') + 1);
}

// planted_library.dll lies beside this program, built with it; its entry
// point would leave a mark beside it. Asked for by name it is not found
// there, and the failure names it.
TEST(crypt32_win, a_library_beside_the_program_is_not_loaded_and_the_failure_names_it) {
  const std::wstring beside = folder_of(nullptr) + L"planted_library.dll";
  ASSERT_NE(GetFileAttributesW(beside.c_str()), INVALID_FILE_ATTRIBUTES) << "the test build has no planted_library.dll";
  const std::wstring mark = beside + L".loaded";
  DeleteFileW(mark.c_str());
  const auto loaded = load_from_system_folder(L"planted_library.dll");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.err().text.rfind("cannot load planted_library.dll from the system folder: ", 0), 0u)
      << loaded.err().text;
  EXPECT_EQ(GetFileAttributesW(mark.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(crypt32_win, crypt32_comes_from_the_system_folder_with_every_function) {
  const auto& api = crypt32();
  ASSERT_TRUE(api.ok()) << api.err().text;
  EXPECT_NE(api->verify_chain_policy, nullptr);
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(CompareStringOrdinal(folder_of(GetModuleHandleW(L"crypt32.dll")).c_str(), -1,
                                 (std::wstring(system, n) + L"\\").c_str(), -1, TRUE),
            CSTR_EQUAL);
}

}  // namespace
}  // namespace tiwo::platform
