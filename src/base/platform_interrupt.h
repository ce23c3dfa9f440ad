// The interrupts that end the process (SIGINT, SIGTERM, SIGHUP; on Windows the
// console events): holding them back while a temporary file is created and
// registered, and the clean-up that runs when one ends the process. The build
// compiles one of platform_interrupt_posix.cpp and platform_interrupt_windows.cpp.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace platform {

// Held while a temporary file is created and registered, so that no interrupt
// ends the process between the two. On POSIX it holds the signals back on the
// calling thread, and a thread started meanwhile keeps them held back all its
// life: the kernel hands a signal to any thread that does not hold it back.
// On Windows the console events arrive on a thread of their own, which takes
// the same lock before it removes the files being written: it waits while a
// file is created and registered, so it never misses one that exists but is
// not yet registered. A thread may hold it more than once.
class InterruptHold {
 public:
  InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold();

 private:
#if !defined(_WIN32)
  sigset_t previous_;
#endif
};

// Runs `cleanup` with the signal's number when an interrupt ends the process
// (on POSIX `cleanup` must be async-signal-safe). A signal ignored at start
// (nohup) stays ignored.
void on_interrupt(void (*cleanup)(int signal));

}  // namespace platform
