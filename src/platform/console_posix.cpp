#include "platform/console.hpp"

#include <unistd.h>

namespace tiwo::platform {

void write_error_line(std::string_view line) {
  // One write call: the line must not be interleaved or split by buffering.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace tiwo::platform
