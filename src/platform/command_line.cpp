/*
 * Walks the line once, with two flags carrying the state: quoted turns blanks into ordinary text,
 * and in_argument records that an argument has begun, so that an empty pair of quotes still yields
 * one. The end of the line also ends the last argument, even inside an open quote.
 */
#include "platform/command_line.hpp"

namespace tiwo::platform {

std::vector<std::string> split_command_line(std::string_view line, std::string_view program_path) {
  std::vector<std::string> args;
  if (line.empty()) {
    args.emplace_back(program_path);
    return args;
  }

  std::string current;
  bool in_argument = false;  // something, maybe an empty quoted part, was seen
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) {
        args.push_back(std::move(current));
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t run = 0;
      while (i < line.size() && line[i] == '\\') {
        ++run;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote.
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current.push_back('"');
          ++i;
        }
        // With an even run the quote is handled as a delimiter below.
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Thus "a""b c" gives a"b and then c, as the blank is already outside the quotes.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current.push_back('"');
        quoted = false;
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

}  // namespace tiwo::platform
