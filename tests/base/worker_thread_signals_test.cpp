#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

#include "base/worker_thread.h"

namespace {

// Which of the interrupting signals the calling thread holds back.
std::vector<int> held_interrupts() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  std::vector<int> held;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&mask, signal) == 1) held.push_back(signal);
  }
  return held;
}

// Were a worker to take an interrupt, its handler could run while the main
// thread holds the signals back between creating a file and registering it.
TEST(WorkerThread, HoldsTheInterruptsBackOnItsThreadOnly) {
  ASSERT_EQ(held_interrupts(), std::vector<int>{});
  WorkerThread worker;
  std::vector<int> held_on_worker;
  worker.start([&] { held_on_worker = held_interrupts(); });
  worker.finish();
  EXPECT_EQ(held_on_worker, (std::vector<int>{SIGINT, SIGTERM, SIGHUP}));
  EXPECT_EQ(held_interrupts(), std::vector<int>{});
}

}  // namespace
