#include "platform/command_line.hpp"

#include <gtest/gtest.h>

namespace {

using tiwo::platform::split_command_line;
using args = std::vector<std::string>;

struct split_case {
  const char* name;
  const char* line;
  args expected;
};

class CommandLineSplit : public testing::TestWithParam<split_case> {};

TEST_P(CommandLineSplit, FollowsTheWindowsRules) {
  EXPECT_EQ(split_command_line(GetParam().line, "C:\\tools\\tiwo.exe"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplit,
    testing::Values(
        split_case{"empty_line", "", {"C:\\tools\\tiwo.exe"}},
        split_case{"plain", "tiwo.exe http://h/x out.bin", {"tiwo.exe", "http://h/x", "out.bin"}},
        split_case{"blanks_around", "  tiwo.exe \t a  ", {"tiwo.exe", "a"}},
        split_case{"quoted_paths", "\"C:\\Program Files\\tiwo.exe\" u \"C:\\My Files\\o.bin\"",
                   {"C:\\Program Files\\tiwo.exe", "u", "C:\\My Files\\o.bin"}},
        // Backslashes not before a quote are literal.
        split_case{"lone_backslashes", "t a\\b\\\\c", {"t", "a\\b\\\\c"}},
        // 2n backslashes and a quote: n backslashes, the quote delimits.
        split_case{"even_backslashes_before_quote", "t a\\\\\"b c\"", {"t", "a\\b c"}},
        split_case{"even_backslashes_closing", "t \"d:\\dir\\\\\" x", {"t", "d:\\dir\\", "x"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        split_case{"odd_backslash_quote", "t a\\\"b", {"t", "a\"b"}},
        split_case{"three_backslashes_quote", "t a\\\\\\\"b", {"t", "a\\\"b"}},
        // Two quotes inside a quoted part: one literal quote, and the part ends.
        split_case{"doubled_quote_in_quoted_part", "t \"a\"\"b c\"", {"t", "a\"b", "c"}},
        split_case{"doubled_quote_at_end", "t \"a\"\"\" b", {"t", "a\" b"}},
        // An empty quoted part is an empty argument.
        split_case{"empty_quoted_argument", "t \"\" b", {"t", "", "b"}},
        split_case{"quotes_inside_argument", "t a\"b c\"d", {"t", "ab cd"}},
        // An unterminated quote runs to the end.
        split_case{"unterminated_quote", "t \"a b", {"t", "a b"}},
        // UTF-8 passes through untouched.
        split_case{"utf8", "t C:\\dl\\f\xc3\xbc\x72.bin", {"t", "C:\\dl\\f\xc3\xbc\x72.bin"}}),
    [](const testing::TestParamInfo<split_case>& i) { return std::string(i.param.name); });

}  // namespace
