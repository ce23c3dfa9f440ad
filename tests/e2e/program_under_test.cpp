/*
 * Chooses the programs to test from environment variables, falling back to the paths compiled in,
 * and builds the command lines that start them. The choice is made on first use and then shared by
 * all callers.
 */
#include "e2e/program_under_test.h"

#include <cstdlib>
#include <sstream>

#include "support/test_support.h"

namespace qdm_test {

namespace {

std::string setting(const char* name, const char* fallback) {
  // A variable that is set but empty counts as unset.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ProgramUnderTest find_program_under_test() {
  ProgramUnderTest found;
  std::istringstream words(setting("QDM_E2E_LAUNCHER", ""));
  // Words split at whitespace without any quoting, so a launcher path containing a space would
  // break apart.
  for (std::string word; words >> word;) found.launcher.push_back(word);
  // Only a bare name is looked up, and it stays as it is when the search finds nothing.
  if (!found.launcher.empty() && found.launcher.front().find('/') == std::string::npos) {
    const std::string full = program_on_path(found.launcher.front());
    if (!full.empty()) found.launcher.front() = full;
  }
  found.program = setting("QDM_E2E_PROGRAM", QDM_BINARY);
  found.payload_program = setting("QDM_E2E_PAYLOAD_PROGRAM", QDM_PAYLOAD_BINARY);
  found.windows = ends_with(found.program, ".exe");
  return found;
}

}  // namespace

const ProgramUnderTest& program_under_test() {
  static const ProgramUnderTest found = find_program_under_test();
  return found;
}

std::vector<std::string> launch_command(const std::string& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> command = program_under_test().launcher;
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::string unix_line_ends(std::string text) {
  size_t write = 0;
  for (size_t read = 0; read < text.size(); ++read) {
    // Only a "\r" directly before "\n" is dropped: "a\r\nb\r" becomes "a\nb\r".
    if (text[read] == '\r' && read + 1 < text.size() && text[read + 1] == '\n') continue;
    text[write++] = text[read];
  }
  text.resize(write);
  return text;
}

}  // namespace qdm_test
