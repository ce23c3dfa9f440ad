// The console events on Windows, which end the process from a thread of their own.
#include <signal.h>

#include "base/platform_interrupt.h"
#include "base/platform_windows.h"

namespace platform {

namespace {

struct InterruptLock {
  InterruptLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};

// Never destroyed: a console event may still take it while the process ends.
CRITICAL_SECTION& interrupt_lock() {
  static InterruptLock lock;
  return lock.section;
}

void (*interrupt_cleanup)(int signal) = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  // Kept until the process ends, so that no file is created after the
  // clean-up.
  EnterCriticalSection(&interrupt_lock());
  // The signal the C runtime names for the event: Ctrl-C and Ctrl-Break
  // interrupt, closing the console or ending the session terminates.
  interrupt_cleanup(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM);
  // The status Windows's own handler ends a console program with, given here
  // so that every Windows (and Wine, whose handler ends with 0) reports it.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

InterruptHold::InterruptHold() { EnterCriticalSection(&interrupt_lock()); }

InterruptHold::~InterruptHold() { LeaveCriticalSection(&interrupt_lock()); }

void on_interrupt(void (*cleanup)(int signal)) {
  interrupt_cleanup = cleanup;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
