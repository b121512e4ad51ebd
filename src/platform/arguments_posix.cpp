/*
 * Copies the argc entries of argv into strings, bytes unchanged.
 */
#include "platform/arguments.hpp"

namespace tiwo::platform {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tiwo::platform
