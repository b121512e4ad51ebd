// The program's splitting of a command line against the system's own, on the
// same strings, and the arguments a started process really gets.

#include <windows.h>
#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/command_line.hpp"
#include "platform/wide_text_win.hpp"

namespace tiwo::platform {
namespace {

using testing::ElementsAreArray;

// The system's splitting, the program's path first.
std::vector<std::string> system_split(const std::string& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(widen(line).c_str(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// Each line starts with a plain program path: the system reads the first
// element by rules of its own, which the URL and the output path never meet.
const char* const lines[] = {
    R"(tiwo.exe http://a/ out.bin)",
    "tiwo.exe \t http://a/ \t out.bin  ",
    R"(tiwo.exe "C:\dir with space\out.bin" x)",
    R"(tiwo.exe a\\b\c "d\\" e)",
    R"(tiwo.exe a\"b "c\"d" e\\\"f)",
    R"(tiwo.exe a\\\\"b c" d)",
    R"(tiwo.exe "" x "")",
    R"(tiwo.exe ab"c d"ef "g"h)",
    R"(tiwo.exe "a""b" c)",
    R"(tiwo.exe """a b""" c)",
    R"(tiwo.exe "unterminated quote)",
    "tiwo.exe https://b\xc3\xbc\x63her.test/\xe2\x82\xac \"C:\\\xd0\xb4\xd0\xb0\\\xe6\x96\x87.bin\"",
};

TEST(command_line_win, splits_like_the_system) {
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_THAT(split_command_line(line, "unused"), ElementsAreArray(system_split(line)));
  }
}

// A started process: the wide command line, converted once, whatever the
// ANSI code page; the C runtime's own argv of the same line agrees.
TEST(command_line_win, a_process_gets_its_arguments_intact) {
  const std::string tail =
      "--print-arguments \"https://b\xc3\xbc\x63her.test/a b\" C:\\\xd0\xb4\xd0\xb0\\\xe6\x96\x87.bin a\\\\\"b c\" \"\"";
  const auto child = test::run_self(tail);
  ASSERT_EQ(child.status, 0u);
  const auto split = child.out.find('\1');
  ASSERT_NE(split, std::string::npos);
  auto list = [](std::string_view s) {
    std::vector<std::string> items;
    for (std::size_t start = 0, end; (end = s.find('\0', start)) != std::string_view::npos; start = end + 1)
      items.emplace_back(s.substr(start, end - start));
    return items;
  };
  const auto program = list(std::string_view(child.out).substr(0, split));
  const auto runtime = list(std::string_view(child.out).substr(split + 1));
  ASSERT_EQ(program.size(), 6u);
  EXPECT_THAT(std::vector(program.begin() + 1, program.end()),
              ElementsAreArray({std::string("--print-arguments"), std::string("https://b\xc3\xbc\x63her.test/a b"),
                                std::string("C:\\\xd0\xb4\xd0\xb0\\\xe6\x96\x87.bin"), std::string("a\\b c"),
                                std::string()}));
  EXPECT_THAT(program, ElementsAreArray(runtime));
}

}  // namespace
}  // namespace tiwo::platform
