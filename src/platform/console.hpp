#pragma once
// The one line the program ever prints goes through here.

#include <string_view>

namespace tiwo::platform {

// Writes line (UTF-8, ending in a line feed) to standard error in one write:
// wide console text on a Windows console, the UTF-8 bytes anywhere else.
// A failure to write is ignored.
void write_error_line(std::string_view line);

}  // namespace tiwo::platform
