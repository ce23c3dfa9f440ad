// The program's arguments, and keeping secrets given on the command line out
// of process listings.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

// The arguments of main, as UTF-8. The Windows runtime hands main the command
// line in the ANSI code page, where a name it cannot hold becomes another
// name ("Łódź.csv" becomes "Lódz.csv"); the system's UTF-16 command line holds
// every name. Elsewhere they are main's own strings.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  int count() const { return static_cast<int>(values_.size()) - 1; }
  // Null-terminated, as main's argv.
  char** values() { return values_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> values_;
};

#if defined(_WIN32)
// The runtime hands main a copy of the command line; listings show the
// original, which no portable call can change.
inline void hide_argument(char* /*argument*/) {}
inline void hide_argument_part(char* /*argument*/, size_t /*from*/, size_t /*to*/) {}
#else
// The argv strings are the very bytes that ps and /proc/PID/cmdline show, so
// overwriting them in place hides the value from other users for the rest of
// the run.
inline void hide_argument(char* argument) { std::memset(argument, ' ', std::strlen(argument)); }
// The bytes from `from` up to `to` only (a URL's password inside the URL).
inline void hide_argument_part(char* argument, size_t from, size_t to) {
  const size_t length = std::strlen(argument);
  if (from < to && to <= length) std::memset(argument + from, ' ', to - from);
}
#endif

}  // namespace platform
