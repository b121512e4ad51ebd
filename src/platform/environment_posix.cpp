/*
 * Copies the text getenv finds into a string, passing its bytes on unconverted.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace tiwo::platform {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace tiwo::platform
