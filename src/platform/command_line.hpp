#pragma once
// Splitting a process command line into arguments by the Windows rules.
// Pure text handling, so it is built and tested on every platform; only the
// Windows entry point uses it.

#include <string>
#include <string_view>
#include <vector>

namespace tiwo::platform {

// Splits line (UTF-8) into arguments. Spaces and tabs separate arguments
// outside double quotes; a double quote opens or closes a quoted part;
// 2n backslashes before a quote give n backslashes and the quote acts as a
// delimiter, 2n+1 give n backslashes and a literal quote; other backslashes
// are literal; inside a quoted part two quotes in a row give one literal quote
// and end the quoted part. An empty line gives program_path alone.
std::vector<std::string> split_command_line(std::string_view line, std::string_view program_path);

}  // namespace tiwo::platform
