#pragma once
// Interruptions of the process: Ctrl+C, closing the console or the terminal,
// and the signals an installer's Cancel sends. The staging file registered at
// that moment is removed, and the process then ends the way the interruption
// asks: on POSIX by the same signal under its default action, on Windows with
// the status of Ctrl+C. An output file is never touched.

#include <string>

namespace tiwo::platform {

// Installs the handling; once, at the start, on the thread that runs the
// attempts. An interruption the parent set to be ignored stays ignored.
void install_interrupt_handling();

// Holds interruptions off while it lives: one that arrives meanwhile takes
// effect when the outermost hold ends. Only for the thread that installed the
// handling (or, without it, the one that uses the holds).
class interrupt_hold {
 public:
  interrupt_hold();
  ~interrupt_hold();
  interrupt_hold(const interrupt_hold&) = delete;
  interrupt_hold& operator=(const interrupt_hold&) = delete;
};

// The file an interruption removes from now on, in place of any other: one
// staging file at a time. The path is copied where the handler finds it
// without allocating; a path too long for any system call registers nothing.
void remove_on_interrupt(const std::string& path);

// An interruption removes nothing from now on.
void keep_on_interrupt();

}  // namespace tiwo::platform
