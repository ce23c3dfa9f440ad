#include "base/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostics.h"

namespace {

// The message of what `failure` holds, whichever of the two kinds it is.
std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const RunEnd& end) {
    return end.message;
  }
}

TEST(WorkerThread, ATaskFailureComesBackToTheOwnerUntilTheNextTask) {
  const std::vector<std::function<void()>> failing_tasks{
      [] { throw std::runtime_error("read failed"); },
      [] {
        throw RunEnd{3, "read failed", true};
      },
  };
  WorkerThread worker;
  for (const auto& task : failing_tasks) {
    worker.start(task);
    const std::exception_ptr failure = worker.wait();
    ASSERT_TRUE(failure);
    EXPECT_EQ(message_of(failure), "read failed");
    EXPECT_EQ(worker.wait(), failure);
    EXPECT_ANY_THROW(worker.finish());
  }
  worker.start([] {});
  EXPECT_FALSE(worker.wait());
  EXPECT_NO_THROW(worker.finish());
}

TEST(WorkerThread, RunsEveryTaskOnOneOtherThreadAndHandsBackItsResults) {
  WorkerThread worker;
  EXPECT_FALSE(worker.wait());  // nothing started: nothing to wait for
  std::vector<std::thread::id> threads;
  std::vector<int> results;
  for (int task = 0; task < 3; ++task) {
    worker.start([&, task] {
      threads.push_back(std::this_thread::get_id());
      results.push_back(task * task);
    });
    worker.finish();
  }
  EXPECT_EQ(results, (std::vector<int>{0, 1, 4}));
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[1], threads[0]);
  EXPECT_EQ(threads[2], threads[0]);
}

// The thread's end shows as the destructor of one of its thread_local
// objects. With mingw-w64's threads that destructor may still run after the
// join has returned, so the check would race there; POSIX threads run it
// before the thread counts as ended.
#if !defined(_WIN32)
// Set when the thread that set `ended` ends.
struct ThreadEnd {
  std::atomic<bool>* ended = nullptr;
  ~ThreadEnd() {
    if (ended != nullptr) *ended = true;
  }
};
thread_local ThreadEnd thread_end;

TEST(WorkerThread, ItsThreadHasEndedOnceTheOwnerIsGone) {
  std::atomic<bool> ended{false};
  {
    WorkerThread worker;
    worker.start([&] { thread_end.ended = &ended; });
    worker.finish();
    EXPECT_FALSE(ended);  // the thread stays for the next task
  }
  EXPECT_TRUE(ended);
}
#endif

TEST(WorkerThread, TheOwnerWaitsForATaskItDidNotWaitFor) {
  std::vector<int> written;
  {
    WorkerThread worker;
    worker.start([&] {
      for (int i = 0; i < 100000; ++i) written.push_back(i);
    });
  }
  EXPECT_EQ(written.size(), 100000u);
}

}  // namespace
