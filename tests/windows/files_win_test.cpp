// File operations with Windows semantics, on a real file system.

#include <windows.h>

#include <gtest/gtest.h>


#include "platform/files.hpp"
#include "platform/system_reason_win.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {
namespace {

class files_win : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = narrow(temp) + "tiwo-files-" + std::to_string(GetCurrentProcessId()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryW(widen(dir_).c_str(), nullptr);
  }
  void TearDown() override {
    // Nothing is left behind by a passing test; what a failing one leaves shows what went wrong.
    RemoveDirectoryW(widen(dir_).c_str());
  }
  std::string path(const std::string& name) const { return dir_ + "\\" + name; }
  static DWORD attributes(const std::string& p) { return GetFileAttributesW(widen(p).c_str()); }
  static bool exists(const std::string& p) { return attributes(p) != INVALID_FILE_ATTRIBUTES; }
  static std::string content(const std::string& p) {
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string data(4096, '\0');
    DWORD n = 0;
    ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(h);
    data.resize(n);
    return data;
  }
  static void put(const std::string& p, const std::string& data) {
    auto f = output_file::create(p);
    ASSERT_TRUE(f.ok()) << f.err().text;
    ASSERT_FALSE(f->write(data.data(), data.size()));
    ASSERT_FALSE(f->close());
  }
  std::string dir_;
};

// A non-ASCII name, an existing longer file emptied first.
TEST_F(files_win, create_truncates_and_takes_any_name) {
  const std::string p = path("\xd0\xb4\xd0\xb0\xe6\x96\x87 \xc3\xbc.bin");
  put(p, "a much longer earlier content");
  put(p, "new");
  EXPECT_EQ(content(p), "new");
  remove_file(p);
  EXPECT_FALSE(exists(p));
}

TEST_F(files_win, remove_output_clears_the_read_only_mark) {
  const std::string p = path("out.bin");
  put(p, "old");
  ASSERT_TRUE(SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY));
  remove_output(p);
  EXPECT_FALSE(exists(p));
}

TEST_F(files_win, remove_output_takes_an_empty_directory_only) {
  const std::string empty = path("empty"), full = path("full");
  CreateDirectoryW(widen(empty).c_str(), nullptr);
  CreateDirectoryW(widen(full).c_str(), nullptr);
  put(full + "\\keep", "x");
  remove_output(empty);
  remove_output(full);
  EXPECT_FALSE(exists(empty));
  EXPECT_EQ(content(full + "\\keep"), "x");
  remove_file(full + "\\keep");
  RemoveDirectoryW(widen(full).c_str());
}

// A file in use stays as it was, read-only mark included.
TEST_F(files_win, a_read_only_file_in_use_keeps_its_mark) {
  const std::string p = path("busy.bin");
  put(p, "old");
  HANDLE busy = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY);
  remove_output(p);
  CloseHandle(busy);
  ASSERT_TRUE(exists(p));
  EXPECT_TRUE(attributes(p) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_NORMAL);
  remove_file(p);
}

TEST_F(files_win, rename_replaces_a_file_but_not_a_directory) {
  const std::string from = path("out.bin.part"), to = path("out.bin"), dir = path("dir");
  put(from, "body");
  put(to, "old");
  EXPECT_FALSE(rename_replacing(from, to));
  EXPECT_EQ(content(to), "body");
  EXPECT_FALSE(exists(from));

  CreateDirectoryW(widen(dir).c_str(), nullptr);
  put(from, "body");
  const auto refused = rename_replacing(from, dir);
  ASSERT_TRUE(refused);
  EXPECT_EQ(content(from), "body");
  remove_file(from);
  remove_file(to);
  RemoveDirectoryW(widen(dir).c_str());
}

// The system's reason, on one line, as the error line carries it.
TEST_F(files_win, failures_carry_the_system_reason_on_one_line) {
  const auto missing = output_file::create(path("no such dir\\out.bin.part"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.err().text, system_reason(ERROR_PATH_NOT_FOUND));
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                           ERROR_DISK_FULL}) {
    const std::string text = system_reason(code);
    SCOPED_TRACE(text);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.back(), ' ');
    EXPECT_NE(text.rfind("error ", 0), 0u) << "no system text for " << code;
  }
  EXPECT_EQ(system_reason(0x2ffffff0), "error " + std::to_string(0x2ffffff0));
}

}  // namespace
}  // namespace tiwo::platform
