// Base64 lines of large pieces encoded on two threads at once: OpenSSL's
// encoder is the slowest step of sending a file, and the second core is
// otherwise idle while it runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class SplitEncoder {
 public:
  SplitEncoder() = default;
  ~SplitEncoder();
  SplitEncoder(const SplitEncoder&) = delete;
  SplitEncoder& operator=(const SplitEncoder&) = delete;

  // What base64_encode_lines writes for the bytes, byte for byte.
  int64_t encode(const char* bytes, int64_t length, char* out);

 private:
  struct Job {
    const char* bytes = nullptr;
    int64_t length = 0;
    char* out = nullptr;
  };

  void work();

  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;
  bool has_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
