// Keeping secrets given on the command line out of process listings.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform {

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
