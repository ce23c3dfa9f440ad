#include "service/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Bytes 0, 1, 2, ... (mod 251) up to `total`, handed out in pieces of at most
// `piece`; throws once `fail_at` bytes have been produced.
struct CountingProducer {
  size_t total;
  size_t piece;
  size_t fail_at = SIZE_MAX;
  size_t position = 0;

  size_t operator()(char* out, size_t room) {
    if (position >= fail_at) throw std::runtime_error("read failed");
    size_t count = std::min({room, piece, total - position, fail_at - position});
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>((position + i) % 251);
    position += count;
    return count;
  }
};

std::string expected_bytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Everything the read-ahead gives in calls of `room` bytes, up to its end.
std::string drain(ReadAhead& ahead, size_t room) {
  std::string bytes;
  std::string out(room, '\0');
  while (const size_t count = ahead.fill(out.data(), room)) bytes.append(out.data(), count);
  return bytes;
}

TEST(ReadAhead, GivesTheProducersBytesInOrderWhateverTheSizes) {
  for (const size_t total : {size_t{0}, size_t{1}, size_t{5} << 20}) {
    for (const size_t room : {size_t{7}, size_t{512} << 10, size_t{3} << 20}) {
      CountingProducer producer{total, 65536 + 3};
      ReadAhead ahead([&](char* out, size_t size) { return producer(out, size); });
      EXPECT_TRUE(drain(ahead, room) == expected_bytes(total)) << total << " in " << room;
      EXPECT_EQ(ahead.fill(nullptr, 0), 0u);
    }
  }
}

TEST(ReadAhead, AFailureArrivesAfterTheBytesBeforeIt) {
  const size_t fail_at = (3 << 20) + 11;
  CountingProducer producer{8 << 20, 100000, fail_at};
  ReadAhead ahead([&](char* out, size_t size) { return producer(out, size); });
  std::string bytes;
  std::string out(333333, '\0');
  try {
    for (;;) bytes.append(out.data(), ahead.fill(out.data(), out.size()));
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "read failed");
  }
  EXPECT_TRUE(bytes == expected_bytes(fail_at)) << bytes.size();
  EXPECT_THROW(ahead.fill(out.data(), out.size()), std::runtime_error);
}

TEST(ReadAhead, RestartDropsWhatIsAheadAndStartsFromTheRewoundProducer) {
  CountingProducer producer{6 << 20, 4096};
  ReadAhead ahead([&](char* out, size_t size) { return producer(out, size); });
  std::string out(1000, '\0');
  ASSERT_EQ(ahead.fill(out.data(), out.size()), out.size());
  ahead.restart();
  producer.position = 0;
  EXPECT_TRUE(drain(ahead, 77777) == expected_bytes(6 << 20));
}

}  // namespace
