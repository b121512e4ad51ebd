#pragma once
// Reading the process environment as UTF-8 text.

#include <optional>
#include <string>

namespace tiwo::platform {

// The variable's value, or nullopt when it is not set. On Windows the wide
// environment is read, so a non-ASCII value arrives intact whatever the ANSI
// code page; Windows names are case-insensitive, so "HTTP_PROXY" and
// "http_proxy" are one variable there.
std::optional<std::string> environment_variable(const char* name);

}  // namespace tiwo::platform
