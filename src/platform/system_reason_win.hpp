#pragma once
// The system's own text for a Windows error code, as file errors show it.

#include <string>

namespace tiwo::platform {

// UTF-8, on one line, without the trailing line break the system adds.
// A code without text gives "error <code>".
std::string system_reason(unsigned long code);

}  // namespace tiwo::platform
