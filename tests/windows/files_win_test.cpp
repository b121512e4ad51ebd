// The staging file, the final move and interruptions with Windows semantics,
// on a real file system.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "platform/files.hpp"
#include "platform/system_reason_win.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {
namespace {

void put(const std::string& p, const std::string& data) {
  HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << system_reason(GetLastError());
  DWORD n = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
  CloseHandle(h);
}

class files_win : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = narrow(temp) + "tiwo-files-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    CreateDirectoryW(widen(dir_).c_str(), nullptr);
    part_ = path("out.bin.part");
    out_ = path("out.bin");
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
  static void remove(const std::string& p) {
    SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(widen(p).c_str())) RemoveDirectoryW(widen(p).c_str());
  }
  // Polled: Wine closes a dead process's handles just after the process ends.
  static bool gone(const std::string& p) {
    for (int i = 0; i < 250 && exists(p); ++i) Sleep(20);
    return !exists(p);
  }
  // A staging file at part_ with data written, finished unless told otherwise.
  staging_file staged(const std::string& data, bool finish = true) const {
    auto file = staging_file::create(part_);
    EXPECT_TRUE(file.ok()) << file.err().text;
    EXPECT_FALSE(file->write(data.data(), data.size()));
    if (finish) {
      EXPECT_FALSE(file->finish());
    }
    return std::move(file).value();
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(widen(dir_ + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = narrow(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_, part_, out_;
};

const std::string victim_bytes = "a file elsewhere that must stay as it is\n";

// What may stand at the staging path before an attempt, and what is left of
// it afterwards besides the new output.
struct at_staging_path {
  const char* name;
  void (*plant)(const std::string& part, const std::string& dir);
  std::vector<std::string> left;  // the directory's listing after the move, sorted
};
void PrintTo(const at_staging_path& c, std::ostream* os) { *os << c.name; }

void nothing(const std::string&, const std::string&) {}
void longer_stale_file(const std::string& part, const std::string&) {
  put(part, std::string(100000, 's'));
}
// CREATE_ALWAYS refuses a hidden or system file, delete refuses a read-only one.
void marked_file(const std::string& part, const std::string& dir) {
  longer_stale_file(part, dir);
  SetFileAttributesW(widen(part).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}
void hard_link(const std::string& part, const std::string& dir) {
  put(dir + "\\victim", victim_bytes);
  CreateHardLinkW(widen(part).c_str(), widen(dir + "\\victim").c_str(), nullptr);
}
void empty_directory(const std::string& part, const std::string&) {
  CreateDirectoryW(widen(part).c_str(), nullptr);
}

class replaced_at_staging_path : public files_win, public testing::WithParamInterface<at_staging_path> {};

TEST_P(replaced_at_staging_path, by_a_new_file_of_its_own) {
  GetParam().plant(part_, dir_);
  auto file = staged("body", false);
  ASSERT_FALSE(file.finish());
  EXPECT_EQ(attributes(part_) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  ASSERT_FALSE(file.commit(out_));
  EXPECT_EQ(content(out_), "body");
  EXPECT_EQ(listing(), GetParam().left);
  if (exists(path("victim"))) {
    EXPECT_EQ(content(path("victim")), victim_bytes);
  }
  for (const auto& name : listing()) remove(path(name));
}

INSTANTIATE_TEST_SUITE_P(
    files_win, replaced_at_staging_path,
    testing::Values(at_staging_path{"nothing", nothing, {"out.bin"}},
                    at_staging_path{"longer_stale_file", longer_stale_file, {"out.bin"}},
                    at_staging_path{"read_only_hidden_system_file", marked_file, {"out.bin"}},
                    at_staging_path{"hard_link", hard_link, {"out.bin", "victim"}},
                    at_staging_path{"empty_directory", empty_directory, {"out.bin"}}),
    [](const auto& planted) { return std::string(planted.param.name); });

TEST_F(files_win, what_cannot_be_removed_fails_the_open_and_stays) {
  CreateDirectoryW(widen(part_).c_str(), nullptr);
  put(part_ + "\\keep", "x");
  const auto file = staging_file::create(part_);
  ASSERT_FALSE(file.ok());
  EXPECT_FALSE(file.err().text.empty());
  EXPECT_EQ(content(part_ + "\\keep"), "x");
  remove(part_ + "\\keep");
  remove(part_);
}

// Every way an attempt can end short of the move leaves no staging file and
// the old output as it was.
TEST_F(files_win, a_file_not_moved_removes_itself) {
  put(out_, "old");
  { auto file = staged("body", false); }  // dropped while open
  EXPECT_FALSE(exists(part_));
  { auto file = staged("body"); }  // dropped once finished
  EXPECT_FALSE(exists(part_));
  {
    auto file = staged("body", false);
    auto moved = std::move(file);  // the guard moves with the file
  }
  EXPECT_FALSE(exists(part_));
  EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(content(out_), "old");
  remove(out_);
}

// Two runs on one output: while the first holds its staging file, also once
// it is finished, the second fails to open it, and no one else can write,
// delete or replace it; the first then moves its own file.
TEST_F(files_win, a_live_staging_file_of_another_run_is_left_alone) {
  auto first = staged("first", false);
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished" : "being written");
    if (finished) {
      ASSERT_FALSE(first.finish());
    }
    const auto second = staging_file::create(part_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.err().text, "in use by another download");
    HANDLE other = CreateFileW(widen(part_).c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    put(path("theirs"), "theirs");
    EXPECT_FALSE(MoveFileExW(widen(path("theirs")).c_str(), widen(part_).c_str(), MOVEFILE_REPLACE_EXISTING));
    remove(path("theirs"));
  }
  ASSERT_FALSE(first.commit(out_));
  EXPECT_EQ(content(out_), "first");
  EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  // Moved and closed, it holds nothing: the next run starts afresh.
  auto next = staged("next");
  ASSERT_FALSE(next.commit(out_));
  EXPECT_EQ(content(out_), "next");
  remove(out_);
}

TEST_F(files_win, the_file_takes_any_name) {
  part_ = path("\xd0\xb4\xd0\xb0\xe6\x96\x87 \xc3\xbc.bin.part");
  auto file = staged("body");
  ASSERT_FALSE(file.commit(out_));
  EXPECT_EQ(content(out_), "body");
  EXPECT_FALSE(exists(part_));
  remove(out_);
}

// What stands at the output path before the move, and whether the move takes its place.
struct at_output_path {
  const char* name;
  void (*plant)(const std::string& out);
  bool replaced;
};
void PrintTo(const at_output_path& c, std::ostream* os) { *os << c.name; }

void no_output(const std::string&) {}
void old_output(const std::string& out) { put(out, "old"); }
void read_only_output(const std::string& out) {
  old_output(out);
  SetFileAttributesW(widen(out).c_str(), FILE_ATTRIBUTE_READONLY);
}
void hidden_output(const std::string& out) {
  old_output(out);
  SetFileAttributesW(widen(out).c_str(), FILE_ATTRIBUTE_HIDDEN);
}
void empty_directory_output(const std::string& out) { CreateDirectoryW(widen(out).c_str(), nullptr); }
void full_directory_output(const std::string& out) {
  empty_directory_output(out);
  put(out + "\\keep", "x");
}

class moved_onto : public files_win, public testing::WithParamInterface<at_output_path> {};

TEST_P(moved_onto, what_stands_at_the_output) {
  GetParam().plant(out_);
  const DWORD before = attributes(out_);
  auto file = staged("body");
  const auto failed = file.commit(out_);
  if (GetParam().replaced) {
    EXPECT_FALSE(failed) << *failed;
    EXPECT_EQ(content(out_), "body");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  } else {
    // The staging file stays whole, and so does what was there.
    ASSERT_TRUE(failed);
    EXPECT_EQ(content(part_), "body");
    EXPECT_EQ(attributes(out_), before);
    EXPECT_EQ(content(out_ + "\\keep"), "x");
    remove(out_ + "\\keep");
    remove(part_);
  }
  remove(out_);
}

INSTANTIATE_TEST_SUITE_P(files_win, moved_onto,
                         testing::Values(at_output_path{"nothing", no_output, true},
                                         at_output_path{"old_file", old_output, true},
                                         at_output_path{"read_only_file", read_only_output, true},
                                         at_output_path{"hidden_file", hidden_output, true},
                                         at_output_path{"empty_directory", empty_directory_output, true},
                                         at_output_path{"full_directory", full_directory_output, false}),
                         [](const auto& planted) { return std::string(planted.param.name); });

// Refused by a reader without delete sharing: the old output, read-only
// mark included, stays as it was.
TEST_F(files_win, an_output_in_use_stays_as_it_was) {
  read_only_output(out_);
  HANDLE busy = CreateFileW(widen(out_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  auto file = staged("body");
  const auto failed = file.commit(out_);
  CloseHandle(busy);
  EXPECT_TRUE(failed);
  EXPECT_EQ(content(out_), "old");
  EXPECT_TRUE(attributes(out_) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(content(part_), "body");
  remove(out_);
  remove(part_);
}

// A scanner reading a file: open, sharing reading, writing and deleting.
HANDLE open_as_scanner(const std::string& p) {
  return CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

std::string read_through(HANDLE h) {
  std::string data(4096, '\0');
  DWORD n = 0;
  ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
  data.resize(n);
  return data;
}

// Whether the system takes the POSIX-semantics rename, and delete, on the
// test's own files in dir (Windows 10 1607 and later on NTFS do; Wine 8
// refuses both with ERROR_INVALID_PARAMETER).
bool takes_posix_rename(const std::string& dir) {
  const std::string from = dir + "\\probe.from", to = dir + "\\probe.to";
  put(from, "x");
  HANDLE h = CreateFileW(widen(from).c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::wstring target = widen(to);
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.c_str(), info->FileNameLength);
  const bool taken = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22) /* FileRenameInfoEx */,
                                                info, static_cast<DWORD>(storage.size()));
  CloseHandle(h);
  DeleteFileW(widen(from).c_str());
  DeleteFileW(widen(to).c_str());
  return taken;
}
bool takes_posix_delete(const std::string& dir) {
  const std::string probe = dir + "\\probe.gone";
  put(probe, "x");
  HANDLE h = CreateFileW(widen(probe).c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILE_DISPOSITION_INFO_EX posix{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  const bool taken = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21) /* FileDispositionInfoEx */,
                                                &posix, sizeof posix);
  CloseHandle(h);
  DeleteFileW(widen(probe).c_str());
  return taken;
}

// A scanner reads the old output while the move comes. Where the system has
// POSIX rename semantics the move replaces it and the scanner goes on
// reading the old data. Elsewhere (Wine) the move fails on it, as the classic
// rename always has: the old output stays, and so does the whole staging
// file, as after any failed move.
TEST_F(files_win, an_output_a_scanner_holds_sharing_delete) {
  const bool posix = takes_posix_rename(dir_);
  put(out_, "old");
  HANDLE scanner = open_as_scanner(out_);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  auto file = staged("body");
  const auto failed = file.commit(out_);
  EXPECT_EQ(read_through(scanner), "old");
  CloseHandle(scanner);
  if (posix) {
    EXPECT_FALSE(failed) << *failed;
    EXPECT_EQ(content(out_), "body");
    EXPECT_EQ(listing(), std::vector<std::string>{"out.bin"});
  } else {
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, system_reason(ERROR_ACCESS_DENIED));
    EXPECT_EQ(content(out_), "old");
    EXPECT_EQ(content(part_), "body");
    remove(part_);
  }
  remove(out_);
}

// A staging file an earlier run left, which a scanner now reads: with POSIX
// delete semantics its name is free at once and the new staging file takes
// it. Elsewhere the name stays taken until the scanner lets go, and the open
// fails with the system's reason (Wine's: the file exists).
TEST_F(files_win, a_stale_staging_file_a_scanner_holds) {
  const bool posix = takes_posix_delete(dir_);
  put(part_, "stale");
  HANDLE scanner = open_as_scanner(part_);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  {
    auto file = staging_file::create(part_);
    EXPECT_EQ(read_through(scanner), "stale");
    if (posix) {
      ASSERT_TRUE(file.ok()) << file.err().text;
      ASSERT_FALSE(file->write("body", 4));
      ASSERT_FALSE(file->finish());
      ASSERT_FALSE(file->commit(out_));
      EXPECT_EQ(content(out_), "body");
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_FALSE(file.err().text.empty());
    }
  }
  CloseHandle(scanner);
  EXPECT_TRUE(gone(part_));
  remove(out_);
}

// The system's reason, on one line, as the error line carries it.
TEST_F(files_win, failures_carry_the_system_reason_on_one_line) {
  const auto missing = staging_file::create(path("no such dir\\out.bin.part"));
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

// A process ended from outside runs no handler: its staging file goes with
// the handle, which was opened to be deleted when closed.
TEST_F(files_win, a_killed_process_leaves_no_staging_file) {
  const auto child = test::run_self("--stage-and-die \"" + part_ + "\"");
  EXPECT_EQ(child.status, 7u) << child.err;
  EXPECT_TRUE(gone(part_));
}

// Ctrl+C (the same handler serves closing the console): the staging file
// goes with its handle, while written and once finished, and the process
// ends with Ctrl+C's status.
class ctrl_c : public files_win, public testing::WithParamInterface<const char*> {};

TEST_P(ctrl_c, removes_the_staging_file) {
  put(out_, "old");
  const auto child = test::run_self(std::string(GetParam()) + " \"" + part_ + "\"");
  if (child.status == 5) GTEST_SKIP() << "no console event reaches a process here";
  EXPECT_EQ(child.status, static_cast<unsigned long>(STATUS_CONTROL_C_EXIT)) << child.err;
  EXPECT_TRUE(gone(part_));
  EXPECT_EQ(content(out_), "old");
  remove(out_);
}

INSTANTIATE_TEST_SUITE_P(files_win, ctrl_c,
                         testing::Values("--stage-and-ctrl-c", "--stage-and-ctrl-c-after-finish"),
                         [](const auto& role) {
                           return std::string(role.param).find("finish") != std::string::npos ? "when_finished"
                                                                                               : "when_open";
                         });

// Ctrl+C during the move waits for it: the new output stays.
TEST_F(files_win, ctrl_c_during_the_move_takes_effect_after_it) {
  put(out_, "old");
  const auto child = test::run_self("--ctrl-c-while-moving \"" + part_ + "\" \"" + out_ + "\"");
  if (child.status == 5) GTEST_SKIP() << "no console event reaches a process here";
  EXPECT_EQ(child.status, static_cast<unsigned long>(STATUS_CONTROL_C_EXIT)) << child.err;
  EXPECT_EQ(content(out_), "body");
  EXPECT_FALSE(exists(part_));
  remove(out_);
}

}  // namespace
}  // namespace tiwo::platform
