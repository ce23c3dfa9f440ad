// Compiled by the ThreadAnnotations.* tests with Clang's -Wthread-safety: as it
// is, it must compile cleanly; with one of the macros below defined, the
// analysis must reject it, or the annotations have stopped reaching Clang.
#include "base/mutex.h"

class Counter {
 public:
  void add() {
#if defined(WRITE_OUTSIDE_THE_LOCK)
    ++count_;
    MutexLock lock(mutex_);
#else
    MutexLock lock(mutex_);
    ++count_;
#endif
    changed_.notify_all();
  }

  void wait_for(int count) {
#if defined(WAIT_WITHOUT_THE_LOCK)
    changed_.wait(mutex_);
    MutexLock lock(mutex_);
#else
    MutexLock lock(mutex_);
#endif
    while (count_ < count) changed_.wait(mutex_);
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  int count_ GUARDED_BY(mutex_) = 0;
};

int main() {
  Counter counter;
  counter.add();
  counter.wait_for(1);
}
