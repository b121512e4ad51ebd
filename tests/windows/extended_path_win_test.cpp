// The form output paths take on their way to the Windows file calls.

#include "platform/extended_path_win.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tiwo::platform {
namespace {

// Relative paths resolve against a known working directory on C:, which
// drive-relative C:name and rooted \name also take theirs from.
class extended_path_win : public testing::Test {
 protected:
  void SetUp() override {
    saved_.resize(GetCurrentDirectoryW(0, nullptr));
    saved_.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved_.size()), saved_.data()));
    ASSERT_TRUE(SetCurrentDirectoryW(LR"(C:\windows)"));
  }
  void TearDown() override { SetCurrentDirectoryW(saved_.c_str()); }

 private:
  std::wstring saved_;
};

struct path_case {
  const char* name;
  const char* given;  // UTF-8, as on the command line
  const wchar_t* handed_on;
};
void PrintTo(const path_case& c, std::ostream* os) { *os << c.name; }

class the_form_of : public extended_path_win, public testing::WithParamInterface<path_case> {};

TEST_P(the_form_of, a_given_path) { EXPECT_EQ(extended_path(GetParam().given), GetParam().handed_on); }

INSTANTIATE_TEST_SUITE_P(
    extended_path_win, the_form_of,
    testing::Values(
        path_case{"relative", R"(out.bin)", LR"(\\?\C:\windows\out.bin)"},
        path_case{"relative_with_dots", R"(.\a\..\b\out.bin)", LR"(\\?\C:\windows\b\out.bin)"},
        path_case{"relative_to_the_parent", R"(..\out.bin)", LR"(\\?\C:\out.bin)"},
        path_case{"drive_relative", R"(C:out.bin)", LR"(\\?\C:\windows\out.bin)"},
        path_case{"rooted", R"(\dir\out.bin)", LR"(\\?\C:\dir\out.bin)"},
        path_case{"drive", R"(C:\dir\out.bin)", LR"(\\?\C:\dir\out.bin)"},
        path_case{"drive_with_dots", R"(C:\dir\.\sub\..\out.bin)", LR"(\\?\C:\dir\out.bin)"},
        path_case{"above_the_root", R"(C:\..\..\out.bin)", LR"(\\?\C:\out.bin)"},
        path_case{"forward_slashes", R"(C:/dir/sub/out.bin)", LR"(\\?\C:\dir\sub\out.bin)"},
        path_case{"doubled_separators", R"(C:\dir\\sub\out.bin)", LR"(\\?\C:\dir\sub\out.bin)"},
        path_case{"trailing_dots_and_spaces", R"(C:\dir\out.bin. .)", LR"(\\?\C:\dir\out.bin)"},
        path_case{"unc", R"(\\server\share\dir\out.bin)", LR"(\\?\UNC\server\share\dir\out.bin)"},
        path_case{"unc_with_dots", R"(\\server\share\dir\..\out.bin)", LR"(\\?\UNC\server\share\out.bin)"},
        path_case{"unc_forward_slashes", R"(//server/share/out.bin)", LR"(\\?\UNC\server\share\out.bin)"},
        // The system takes these literally, dots and all: so does the program.
        path_case{"already_extended", R"(\\?\C:\dir\..\out.bin)", LR"(\\?\C:\dir\..\out.bin)"},
        path_case{"already_extended_unc", R"(\\?\UNC\server\share\out.bin)", LR"(\\?\UNC\server\share\out.bin)"},
        path_case{"nt_form", R"(\??\C:\dir\out.bin)", LR"(\??\C:\dir\out.bin)"},
        path_case{"device_path", R"(\\.\pipe\out)", LR"(\\.\pipe\out)"},
        path_case{"device_name", "NUL", LR"(\\.\NUL)"},
        path_case{"any_name", "C:\\\xd0\xb4\xd0\xb0\\\xe6\x96\x87 \xc3\xbc.bin", L"\\\\?\\C:\\\u0434\u0430\\\u6587 \u00fc.bin"},
        // Nothing to resolve: the call it is handed to refuses it.
        path_case{"empty", "", L""}),
    [](const auto& c) { return std::string(c.param.name); });

// Well past MAX_PATH, relative to a directory and absolute; the staging file
// beside the output stays beside it.
TEST_F(extended_path_win, takes_any_length) {
  std::string nested;
  for (int i = 0; i < 30; ++i) nested += "directory-" + std::to_string(i) + "\\";
  nested += "out.bin";
  ASSERT_GT(nested.size(), 300u);
  const std::wstring wide(nested.begin(), nested.end());

  EXPECT_EQ(extended_path(nested), LR"(\\?\C:\windows\)" + wide);
  EXPECT_EQ(extended_path(R"(D:\)" + nested), LR"(\\?\D:\)" + wide);
  EXPECT_EQ(extended_path(R"(\\server\share\)" + nested), LR"(\\?\UNC\server\share\)" + wide);
  EXPECT_EQ(extended_path(nested + ".part"), extended_path(nested) + L".part");
}

}  // namespace
}  // namespace tiwo::platform
