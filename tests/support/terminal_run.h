// Running a program whose standard error is a terminal, as a person at a
// console would see it, while standard output stays a pipe.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qdm_test {

struct TerminalRunResult {
  int status = -1;       // exit status, or 128 + signal
  std::string out;       // standard output (a pipe)
  std::string terminal;  // every byte written to standard error (a terminal)
};

// Runs `program` with `args` (argv[0] is the program), standard input from
// /dev/null and standard error on a fresh pseudo-terminal in raw mode, so
// the bytes arrive as written (no line feed becomes a carriage return and
// line feed). `env` sets variables on top of the test's environment.
// With `columns`, the terminal is that many columns wide; without, it tells
// no size.
TerminalRunResult run_program_on_terminal(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env = {},
                                          unsigned short columns = 0);

}  // namespace qdm_test
