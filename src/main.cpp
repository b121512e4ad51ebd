// The entry: the command line, the attempt loop, the exit status and the one
// line on standard error. Nothing is ever written to standard output.

#include <string>
#include <thread>

#include "failure_line.hpp"
#include "fetch.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/socket_options.hpp"
#include "profile.hpp"

int main(int argc, char** argv) {
  const tiwo::profile profile;
  tiwo::platform::no_broken_pipe_signal();
  tiwo::platform::no_file_size_signal();
  const auto args = tiwo::platform::arguments(argc, argv);
  if (args.size() < 3) {
    tiwo::platform::write_error_line("usage: tiwo.exe <url> <outfile>\n");
    return 2;
  }
  const std::string& url = args[1];
  const std::string& out = args[2];
  // Ctrl+C, a closed console or an installer's Cancel leaves no staging file behind.
  tiwo::platform::install_interrupt_handling();

  std::string last_error;
  for (int attempt = 0; attempt < profile.attempts; ++attempt) {
    const auto failure = tiwo::fetch(url, out, profile);
    if (!failure) return 0;
    last_error = failure->text;
    std::this_thread::sleep_for(profile.pause_after_failure);
  }
  tiwo::platform::write_error_line(tiwo::failure_line(last_error));
  return 1;
}
