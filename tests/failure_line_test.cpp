// The failure line: exactly one line, whatever the error text holds.

#include "failure_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FailureLine, OneLineWhateverTheErrorHolds) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP 404", "failed: HTTP 404\n"},
      // A status text, a Location or a file name as it came.
      {std::string("Get \"http://h/\": bad\r\nX-Injected: 1\0\x1b[2J", 40),
       "failed: Get \"http://h/\": bad\\x0D\\x0AX-Injected: 1\\x00\\x1B[2J\n"},
      {"open out\n.part: No such file or directory", "failed: open out\\x0A.part: No such file or directory\n"},
      // A host name decoded from "%C2%85" or "%FF".
      {"lookup a\xC2\x85" "b.example: no such host", "failed: lookup a\\xC2\\x85b.example: no such host\n"},
      {"lookup \xFF.example: no such host", "failed: lookup \\xFF.example: no such host\n"},
      // Bidirectional controls and other invisible format characters would
      // show the line reordered or hide part of it.
      {"HTTP 404 \xE2\x80\xAEtxt.exe\xE2\x81\xA6x\xE2\x81\xA9 \xD8\x9C\xE2\x80\x8E\xE2\x80\x8F",
       "failed: HTTP 404 \\xE2\\x80\\xAEtxt.exe\\xE2\\x81\\xA6x\\xE2\\x81\\xA9 \\xD8\\x9C\\xE2\\x80\\x8E"
       "\\xE2\\x80\\x8F\n"},
      {"open a\xC2\xAD\xEF\xBB\xBF\xF3\xA0\x80\x81" "b\xF0\x93\x90\xBF.part: Permission denied",
       "failed: open a\\xC2\\xAD\\xEF\\xBB\\xBF\\xF3\\xA0\\x80\\x81b\\xF0\\x93\\x90\\xBF.part: Permission denied\n"},
      // Characters beside them are ordinary text: an Arabic letter, a hyphen,
      // a narrow no-break space, a CJK ideograph.
      {"Get \"http://h/\xD8\xA8\xE2\x80\x90\xE2\x80\xAF\xE6\x97\xA5\": HTTP",
       "failed: Get \"http://h/\xD8\xA8\xE2\x80\x90\xE2\x80\xAF\xE6\x97\xA5\": HTTP\n"},
      // International text stays readable.
      {"open b\xC3\xBC" "cher.part: Permission denied", "failed: open b\xC3\xBC" "cher.part: Permission denied\n"},
  };
  for (const auto& [error_text, line] : cases) {
    EXPECT_EQ(tiwo::failure_line(error_text), line);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
}

}  // namespace
