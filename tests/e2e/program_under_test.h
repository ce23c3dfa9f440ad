// The program the end-to-end tests run. By default it is the one this build
// made; QDM_E2E_PROGRAM (and QDM_E2E_PAYLOAD_PROGRAM for the payload tool)
// names another build of it, and QDM_E2E_LAUNCHER a command that starts it,
// its words separated by spaces: "wine" runs a Windows build, with the same
// tests and the same loopback servers.
#pragma once

#include <string>
#include <vector>

namespace qdm_test {

struct ProgramUnderTest {
  std::vector<std::string> launcher;
  std::string program;
  std::string payload_program;
  // A Windows build: its paths, console and process rules are Windows's.
  bool windows = false;
};

const ProgramUnderTest& program_under_test();

// The command line that runs `program` (one of the two above) with `args`.
std::vector<std::string> launch_command(const std::string& program,
                                        const std::vector<std::string>& args);

// A Windows program writes "\r\n" for every line feed to a console stream.
std::string unix_line_ends(std::string text);

}  // namespace qdm_test

// Skips a test whose subject does not exist on Windows (POSIX signals,
// permission bits, preloaded fault shims, ...), saying which.
#define QDM_SKIP_ON_WINDOWS(reason)                   \
  do {                                                \
    if (qdm_test::program_under_test().windows) {     \
      GTEST_SKIP() << "not on Windows: " << (reason); \
    }                                                 \
  } while (false)

// Skips a test of Windows-only behaviour when the program is a POSIX build.
#define QDM_SKIP_UNLESS_WINDOWS()                  \
  do {                                             \
    if (!qdm_test::program_under_test().windows) { \
      GTEST_SKIP() << "Windows only";              \
    }                                              \
  } while (false)
