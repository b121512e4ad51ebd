// The resources of the shipped tiwo.exe, read back through the system's own
// readers: the version record as Explorer and installers see it, and the
// application manifest as the loader turns it into an activation context.
// TIWO_EXE names the program (a Windows path; scripts/test-windows sets it).

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

namespace tiwo::test {
namespace {

std::wstring program_path() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"TIWO_EXE", path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

class product_resources : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = program_path();
    if (exe_.empty()) GTEST_SKIP() << "TIWO_EXE does not name the program (scripts/test-windows sets it)";
    ASSERT_NE(GetFileAttributesW(exe_.c_str()), INVALID_FILE_ATTRIBUTES) << "no program at TIWO_EXE";
  }
  std::wstring exe_;
};

// ---- the version record ----

class version_record : public product_resources {
 protected:
  void SetUp() override {
    product_resources::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe_.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version record (" << GetLastError() << ")";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe_.c_str(), 0, size, data_.data()));
  }

  // The value at a VerQueryValue path, with its length in the units the path reads.
  std::pair<const void*, UINT> value(const std::wstring& sub_block) {
    void* found = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), sub_block.c_str(), &found, &length)) return {nullptr, 0};
    return {found, length};
  }

  std::wstring string_value(const std::wstring& name) {
    const auto [found, length] = value(L"\\StringFileInfo\\040904b0\\" + name);
    if (found == nullptr) return L"<missing>";
    // The length counts UTF-16 units, the terminating NUL among them.
    std::wstring text(static_cast<const wchar_t*>(found), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

  std::vector<unsigned char> data_;
};

TEST_F(version_record, fixed_part_says_version_1_0_0_0_of_a_windows_application) {
  const auto [found, length] = value(L"\\");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(found);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0u);
  EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "neither debug nor pre-release";
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(version_record, one_translation_us_english_utf16) {
  const auto [found, length] = value(L"\\VarFileInfo\\Translation");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(length, 2 * sizeof(WORD));
  const auto* pair = static_cast<const WORD*>(found);
  EXPECT_EQ(pair[0], 0x0409);
  EXPECT_EQ(pair[1], 1200);
}

TEST_F(version_record, strings_name_the_product_and_its_maker) {
  const struct {
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"ProductName", L"tiwo"},    {L"FileDescription", L"tiwo downloader"},
      {L"FileVersion", L"1.0.0.0"}, {L"ProductVersion", L"1.0.0"},
      {L"CompanyName", L"veltara"}, {L"OriginalFilename", L"tiwo.exe"},
      {L"InternalName", L"tiwo"},   {L"LegalCopyright", L"Copyright (C) 2026 veltara"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(string_value(c.name), c.expected) << "value " << testing::PrintToString(std::wstring(c.name));
}

// Windows starts a program that has no execution level in its manifest
// elevated when these words appear in its names; the manifest turns that off,
// and the names keep clear of them anyway.
TEST_F(version_record, no_name_looks_like_a_setup_program) {
  for (const wchar_t* name :
       {L"ProductName", L"FileDescription", L"CompanyName", L"OriginalFilename", L"InternalName"}) {
    std::wstring text = string_value(name);
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    for (const wchar_t* word : {L"install", L"setup", L"update", L"patch"}) {
      EXPECT_EQ(text.find(word), std::wstring::npos) << testing::PrintToString(text);
    }
  }
}

// ---- the application manifest ----

struct activation_context_closer {
  void operator()(HANDLE h) const { ReleaseActCtx(h); }
};
using activation_context = std::unique_ptr<void, activation_context_closer>;

// RT_MANIFEST and CREATEPROCESS_MANIFEST_RESOURCE_ID, as wide resource names.
const wchar_t* const manifest_type = MAKEINTRESOURCEW(24);
constexpr WORD program_manifest_id = 1;

class manifest : public product_resources {
 protected:
  // The manifest text, exactly as embedded.
  std::string text() {
    HMODULE module = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return {};
    std::string bytes;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(program_manifest_id), manifest_type)) {
      const DWORD size = SizeofResource(module, found);
      if (HGLOBAL loaded = LoadResource(module, found))
        bytes.assign(static_cast<const char*>(LockResource(loaded)), size);
    }
    FreeLibrary(module);
    return bytes;
  }

  // The activation context the loader makes from the program's manifest.
  activation_context context() {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe_.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(program_manifest_id);
    HANDLE h = CreateActCtxW(&request);
    return activation_context(h == INVALID_HANDLE_VALUE ? nullptr : h);
  }
};

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<ULONG_PTR>*>(names)->push_back(reinterpret_cast<ULONG_PTR>(name));
  return TRUE;
}

TEST_F(manifest, one_manifest_with_id_1_and_no_ansi_code_page_setting) {
  HMODULE module = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  std::vector<ULONG_PTR> names;
  EnumResourceNamesW(module, manifest_type, collect_name, reinterpret_cast<LONG_PTR>(&names));
  FreeLibrary(module);
  EXPECT_EQ(names, std::vector<ULONG_PTR>{program_manifest_id});

  const std::string xml = text();
  ASSERT_FALSE(xml.empty());
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << "no byte-order mark or blank before the declaration";
  // The element's end tag: the manifest's comment may name the setting.
  EXPECT_EQ(xml.find("activeCodePage>"), std::string::npos) << "the program uses the wide API throughout";
}

TEST_F(manifest, runs_as_invoker_without_ui_access) {
  const auto ctx = context();
  ASSERT_NE(ctx, nullptr) << "the manifest does not make an activation context (" << GetLastError() << ")";
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  ASSERT_TRUE(
      QueryActCtxW(0, ctx.get(), nullptr, RunlevelInformationInActivationContext, &level, sizeof level, nullptr));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

// The answer to CompatibilityInformationInActivationContext as current systems
// (and Wine) write it: each element ends in MaxVersionTested, which the
// mingw-w64 headers' copy of the structure lacks.
struct compatibility_information {
  DWORD count;
  struct {
    GUID id;
    DWORD type;
    ULONGLONG max_version_tested;
  } elements[8];
};

TEST_F(manifest, supports_windows_10_and_11_only) {
  const auto ctx = context();
  ASSERT_NE(ctx, nullptr);
  compatibility_information info{};
  ASSERT_TRUE(
      QueryActCtxW(0, ctx.get(), nullptr, CompatibilityInformationInActivationContext, &info, sizeof info, nullptr));
  ASSERT_EQ(info.count, 1u);
  const GUID windows_10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  EXPECT_EQ(info.elements[0].type, static_cast<DWORD>(ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS));
  EXPECT_TRUE(IsEqualGUID(info.elements[0].id, windows_10));
}

TEST_F(manifest, long_paths_on_and_the_utf8_code_page_not_asked_for) {
  const auto ctx = context();
  ASSERT_NE(ctx, nullptr);
  wchar_t value[32] = {};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, ctx.get(), L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"longPathAware", value, std::size(value), &written))
      << GetLastError();
  EXPECT_STREQ(value, L"true");
  EXPECT_FALSE(QueryActCtxSettingsW(0, ctx.get(), L"http://schemas.microsoft.com/SMI/2019/WindowsSettings",
                                    L"activeCodePage", value, std::size(value), &written));
}

}  // namespace
}  // namespace tiwo::test
