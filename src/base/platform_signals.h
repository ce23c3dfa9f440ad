// Signals whose default action the program does not want.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace platform {

// A write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process silently, so that the run reports it, with its exit status and
// its run log line, as any other failure to write its output.
inline void ignore_broken_pipes() {
#if !defined(_WIN32)
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

}  // namespace platform
