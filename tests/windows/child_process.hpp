#pragma once
// This test program run again as a child, with a command line of the test's
// choosing and its standard streams on pipes, to see what a process really
// gets and really writes.

#include <string>

namespace tiwo::test {

struct child_result {
  unsigned long status = 0;
  std::string out;  // the bytes written to standard output
  std::string err;  // the bytes written to standard error
};

// Runs this program with the command line `"<its path>" <tail>` (UTF-8).
child_result run_self(const std::string& tail);

}  // namespace tiwo::test
