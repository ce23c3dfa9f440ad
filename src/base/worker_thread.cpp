#include "base/worker_thread.h"

#include <utility>

#include "base/platform_interrupt.h"

WorkerThread::~WorkerThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WorkerThread::start(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    task_ = std::move(task);
    failure_ = nullptr;
    busy_ = true;
  }
  if (thread_.joinable()) {
    changed_.notify_all();
    return;
  }
  // The thread inherits the held signals and keeps them held all its life:
  // an interrupt always reaches the main thread, which holds it back itself
  // while it creates a file and registers it for removal.
  const platform::InterruptHold hold;
  thread_ = std::thread([this] { run_tasks(); });
}

std::exception_ptr WorkerThread::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  return failure_;
}

void WorkerThread::finish() {
  if (const std::exception_ptr failure = wait()) std::rethrow_exception(failure);
}

void WorkerThread::run_tasks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    const std::function<void()> task = std::move(task_);
    lock.unlock();
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = std::move(failure);
    busy_ = false;
    changed_.notify_all();
  }
}
