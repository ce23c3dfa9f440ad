// A second thread for work that runs beside the calling one, one task at a
// time. What a task throws comes back to its owner when the owner waits for
// it, so a failure on the second thread surfaces where the owner can order it
// among its own.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
 public:
  WorkerThread() = default;
  // Waits for the task in hand, then ends and joins the thread: nothing runs
  // on it once its owner is gone. A task that waits for its owner must be
  // told to end first.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `task` on the thread, starting the thread with the first task. The
  // task before must have been waited for.
  void start(std::function<void()> task);
  // Waits until the task has ended and returns what it threw, or nullptr;
  // the same answer until the next start. Returns at once without a task.
  std::exception_ptr wait();
  // Waits, then throws what the task threw.
  void finish();

 private:
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};
