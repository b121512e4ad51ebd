#pragma once
// The process's arguments as UTF-8 texts, element 0 being the program's path.

#include <string>
#include <vector>

namespace tiwo::platform {

// On Windows the command line comes from the system, split by its rules;
// elsewhere argv is taken as it is.
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace tiwo::platform
