#pragma once
// This test program as a parent on a console: it runs another program on the
// same console and reads back the characters that program left in the screen
// buffer, as the console holds them (UTF-16, one unit per cell), whatever a
// terminal showing that console makes of them.

namespace tiwo::test {

// Runs the command line that follows " -- " in this process's own command
// line, waits for it, and writes the screen rows it wrote to (trailing blanks
// dropped, rows ended by '\n') as UTF-8 to the file named by out_file.
// Returns the program's exit status; 255 when standard error is no console
// or the program could not be run.
int run_and_read_console(const char* out_file);

}  // namespace tiwo::test
