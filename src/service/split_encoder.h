// Base64 lines of large pieces encoded on two threads at once: OpenSSL's
// encoder is the slowest step of sending a file, and the second core is
// otherwise idle while it runs.
#pragma once

#include <cstdint>

#include "base/worker_thread.h"

class SplitEncoder {
 public:
  // What base64_encode_lines writes for the bytes, byte for byte.
  int64_t encode(const char* bytes, int64_t length, char* out);

 private:
  WorkerThread worker_;
};
