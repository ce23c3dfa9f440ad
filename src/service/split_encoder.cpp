#include "service/split_encoder.h"

#include "base/text.h"

namespace {

// Below this the hand-over to the other thread costs more than it saves.
constexpr int64_t SPLIT_MINIMUM = 64 << 10;

bool has_second_core() { return std::thread::hardware_concurrency() > 1; }

}  // namespace

SplitEncoder::~SplitEncoder() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SplitEncoder::work() {
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || has_job_; });
    if (stopping_) return;
    const Job job = job_;
    lock.unlock();
    base64_encode_lines(job.bytes, job.length, job.out);
    lock.lock();
    has_job_ = false;
    lock.unlock();
    changed_.notify_all();
  }
}

// The other thread takes the second half in whole lines, so that both halves
// produce the same lines as one encoding of the whole.
int64_t SplitEncoder::encode(const char* bytes, int64_t length, char* out) {
  static const bool two_cores = has_second_core();
  if (length < SPLIT_MINIMUM || !two_cores) return base64_encode_lines(bytes, length, out);
  if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
  const int64_t first = length / 2 / BASE64_LINE_INPUT * BASE64_LINE_INPUT;
  const int64_t first_output = base64_length(first);
  {
    std::lock_guard lock(mutex_);
    job_ = Job{bytes + first, length - first, out + first_output};
    has_job_ = true;
  }
  changed_.notify_all();
  base64_encode_lines(bytes, first, out);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !has_job_; });
  return first_output + base64_length(length - first);
}
