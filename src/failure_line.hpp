#pragma once
// The one line the program prints when it fails.

#include <string>
#include <string_view>

namespace tiwo {

// "failed: ", the error text and a line feed. The error may quote text from
// outside (the environment, a status line, a Location, a host name, a file
// name) as it came; every byte of it that could break the line or drive a
// terminal is escaped here, the one place the line is composed.
std::string failure_line(std::string_view error_text);

}  // namespace tiwo
