#include "service/split_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/text.h"

namespace {

std::string varied_bytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>(i * 131 + i / 7);
  return bytes;
}

std::string encoded_at_once(const std::string& bytes) {
  std::string out(static_cast<size_t>(base64_length(static_cast<int64_t>(bytes.size()))), '\0');
  out.resize(static_cast<size_t>(
      base64_encode_lines(bytes.data(), static_cast<int64_t>(bytes.size()), out.data())));
  return out;
}

// Sizes below, at and above where the work is shared, with the halves meeting
// inside a line and at a line's end; one encoder serves them all in turn.
TEST(SplitEncoder, WritesTheLinesOfOneEncoderAtEverySize) {
  SplitEncoder encoder;
  for (const int64_t size : {int64_t{0}, int64_t{5}, int64_t{65535}, int64_t{65536}, int64_t{65537},
                             int64_t{96 * 1024 + 48}, int64_t{(1 << 20) + 7}}) {
    const std::string bytes = varied_bytes(size);
    std::string out(static_cast<size_t>(base64_length(size)) + 16, '#');
    const int64_t written = encoder.encode(bytes.data(), size, out.data());
    EXPECT_EQ(written, base64_length(size)) << size;
    EXPECT_EQ(out.substr(0, static_cast<size_t>(written)), encoded_at_once(bytes)) << size;
    EXPECT_EQ(out.substr(static_cast<size_t>(written)), std::string(16, '#')) << size;
  }
}

}  // namespace
