// The interrupting signals on POSIX systems.
#include <cerrno>
#include <initializer_list>

#include "base/platform_interrupt.h"

namespace platform {

namespace {

void (*interrupt_cleanup)(int signal) = nullptr;

// The disposition is back to the default on entry (SA_RESETHAND) and the
// signal is held until the handler returns, so the raised signal then ends
// the process with its conventional status.
void on_interrupt_signal(int signal) {
  const int saved = errno;
  interrupt_cleanup(signal);
  ::raise(signal);
  errno = saved;
}

}  // namespace

InterruptHold::InterruptHold() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  sigprocmask(SIG_BLOCK, &interrupts, &previous_);
}

InterruptHold::~InterruptHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void on_interrupt(void (*cleanup)(int signal)) {
  interrupt_cleanup = cleanup;
  struct sigaction action {};
  action.sa_handler = on_interrupt_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}

}  // namespace platform
