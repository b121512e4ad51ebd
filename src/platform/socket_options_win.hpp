#pragma once
// The keep-alive values as Windows takes them, apart from the calls that set
// them, so that the choice can be checked where the calls cannot be observed.

#include <array>

#include "platform/socket_options.hpp"

namespace tiwo::platform {

// A TCP-level socket option and its value.
struct tcp_option {
  int name;
  unsigned long value;
};

// The separate keep-alive options of Windows 10 1709 and later, in the order
// they are set: idle time and interval in seconds, then the number of probes.
std::array<tcp_option, 3> keepalive_options(const keepalive& ka);

// What the combined keep-alive control takes where those are refused: idle
// time and interval in milliseconds (the number of probes is the system's).
struct keepalive_control_values {
  unsigned long idle_ms;
  unsigned long interval_ms;
};
keepalive_control_values keepalive_control(const keepalive& ka);

}  // namespace tiwo::platform
