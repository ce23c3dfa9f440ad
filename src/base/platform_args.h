// Keeping secrets given on the command line out of process listings.
#pragma once

#include <cstring>

namespace platform {

#if defined(_WIN32)
// The runtime hands main a copy of the command line; listings show the
// original, which no portable call can change.
inline void hide_argument(char* /*argument*/) {}
#else
// The argv strings are the very bytes that ps and /proc/PID/cmdline show, so
// overwriting them in place hides the value from other users for the rest of
// the run.
inline void hide_argument(char* argument) { std::memset(argument, ' ', std::strlen(argument)); }
#endif

}  // namespace platform
