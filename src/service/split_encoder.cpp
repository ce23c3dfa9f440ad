#include "service/split_encoder.h"

#include <thread>

#include "base/text.h"

namespace {

// Below this the hand-over to the other thread costs more than it saves.
constexpr int64_t SPLIT_MINIMUM = 64 << 10;

bool has_second_core() { return std::thread::hardware_concurrency() > 1; }

}  // namespace

// The other thread takes the second half in whole lines, so that both halves
// produce the same lines as one encoding of the whole.
int64_t SplitEncoder::encode(const char* bytes, int64_t length, char* out) {
  static const bool two_cores = has_second_core();
  if (length < SPLIT_MINIMUM || !two_cores) return base64_encode_lines(bytes, length, out);
  const int64_t first = length / 2 / BASE64_LINE_INPUT * BASE64_LINE_INPUT;
  const int64_t first_output = base64_length(first);
  worker_.start([=] { base64_encode_lines(bytes + first, length - first, out + first_output); });
  base64_encode_lines(bytes, first, out);
  worker_.finish();
  return first_output + base64_length(length - first);
}
