/*
 * Pins down how ByteBuffer grows, tracks its write position and handles text, through the buffer
 * functions and the public fields. The growth tests cover both the computed next capacity and real
 * appends. Cases that must end the run are wrapped in run_end_of, which yields the exit status and
 * message for comparison. Each test builds its own buffers, so the tests share no state and can
 * run in any order.
 */
#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "support/run_end.h"

namespace {

// Growth starts only when the bytes no longer fit: 100 of 100 keeps the capacity, and byte 101
// takes it to 200.
TEST(ByteBuffer, AppendThatExactlyFillsDoesNotGrowOneMoreByteDoubles) {
  ByteBufferPtr buffer = buffer_create(100);
  const std::string bytes(101, 'x');
  buffer_append(*buffer, bytes.data(), 100);
  EXPECT_EQ(buffer->capacity, 100);
  buffer_append(*buffer, bytes.data(), 1);
  EXPECT_EQ(buffer->capacity, 200);
  EXPECT_EQ(buffer->used(), 101);
}

struct GrowthCase {
  int32_t from;
  int32_t to;
};
// Capacities below 268435456 double; from there on they grow by a factor of 1.1. The odd results
// come from float rounding: 268435455 becomes 268435456 as a float and doubles to 536870912.
// Likewise 268435456 times 1.1 is about 295279002, but floats of that size are 32 apart, which
// gives 295279008. Integer or double arithmetic would break these cases.
const GrowthCase GROWTH_CASES[] = {{1, 2},
                                   {33554432, 67108864},
                                   {268435455, 536870912},
                                   {268435456, 295279008},
                                   {295279008, 324806912},
                                   {324806912, 357287616}};

class ByteBufferGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(ByteBufferGrowth, FollowsSinglePrecisionFactors) {
  ByteBuffer buffer;
  // Only the capacity field is set, with no storage behind it, so huge sizes can be tested without
  // allocating them.
  buffer.capacity = GetParam().from;
  EXPECT_EQ(buffer_next_capacity(buffer), GetParam().to) << GetParam().from;
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteBufferGrowth, testing::ValuesIn(GROWTH_CASES),
                         [](const auto& info) {
                           // GoogleTest requires unique names of letters, digits and underscores
                           // here, so each case needs its own from value.
                           return "from_" + std::to_string(info.param.from);
                         });

// Multiplying a capacity of 0 by any factor leaves 0, so growth needs a way to get off zero.
TEST(ByteBuffer, GrowthFromZeroCapacityReachesTheNeededSize) {
  ByteBufferPtr buffer = buffer_create(0);
  const std::string bytes(1000, 'y');
  buffer_append(*buffer, bytes.data(), 1000);
  EXPECT_GE(buffer->capacity, 1000);
  EXPECT_EQ(std::string(buffer->data, 1000), bytes);
}

TEST(ByteBuffer, GrowsPast2GiBAndEndsTheRunOnlyBeyondAnyAddressableSize) {
  ByteBuffer buffer;
  // A tenth more than this is about 2310000000, above the 32-bit maximum of 2147483647, so the
  // capacity must be computed in a wider type.
  buffer.capacity = 2100000000;
  EXPECT_GT(buffer_next_capacity(buffer), 2100000000);
  buffer.capacity = int64_t{1} << 62;
  const RunEnd end = qdm_test::run_end_of([&] { buffer_next_capacity(buffer); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Out of memory");
  buffer.capacity = 0;
}

TEST(ByteBuffer, NonGrowableBufferReportsBufferTooSmall) {
  ByteBufferPtr buffer = buffer_create(2);
  buffer->growable = 0;
  const RunEnd end = qdm_test::run_end_of([&] { buffer_append(*buffer, "abc", 3); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Buffer too small");
}

// The return value is the number of bytes stored, 1023, not the 1500 that snprintf would report as
// the full length.
TEST(ByteBuffer, FormattedAppendIsCutAt1023Bytes) {
  ByteBufferPtr buffer = buffer_create(10);
  const std::string long_text(1500, 'z');
  EXPECT_EQ(buffer_append_format(*buffer, "%s", long_text.c_str()), 1023);
  EXPECT_EQ(buffer->used(), 1023);
}

// The cursor survives as long as the used bytes still fit, including the exact fit of 10 in 10.
// Shrinking to 5 cuts into them, and the used count then drops to 0 rather than to 5.
TEST(ByteBuffer, ResizeKeepsOrResetsTheCursor) {
  ByteBufferPtr buffer = buffer_create(10);
  buffer_set(*buffer, "0123456789", 10);
  buffer_resize(*buffer, 20);
  EXPECT_EQ(std::string(buffer->data, 10), "0123456789");
  EXPECT_EQ(buffer->capacity, 20);
  EXPECT_EQ(buffer->used(), 10);
  buffer_resize(*buffer, 10);
  EXPECT_EQ(buffer->used(), 10);
  buffer_resize(*buffer, 5);
  EXPECT_EQ(buffer->used(), 0);
}

// Nine bytes do not fit in 4 or in 8, so the capacity doubles twice and ends at 16 instead of
// exactly 9.
TEST(ByteBuffer, SetGrowsStepByStepUntilTheBytesFit) {
  ByteBufferPtr buffer = buffer_create(4);
  EXPECT_EQ(buffer_set(*buffer, "abcdefghi", 9), 9);
  EXPECT_EQ(buffer->capacity, 16);
  EXPECT_EQ(buffer->used(), 9);
  EXPECT_EQ(std::string(buffer->data, 9), "abcdefghi");
}

TEST(ByteBuffer, SetOfZeroBytesKeepsCapacity) {
  ByteBufferPtr buffer = buffer_create(8);
  buffer_append(*buffer, "abc", 3);
  EXPECT_EQ(buffer_set(*buffer, "", 0), 0);
  EXPECT_EQ(buffer->cursor, buffer->data);
  EXPECT_EQ(buffer->capacity, 8);
}

// Reserving 10 after 2 used bytes needs a capacity of at least 12 but leaves the cursor alone.
// Committing 3 of the 10 moves it to 5, and buffer_finish_text then turns that position into the
// text length.
TEST(ByteBuffer, ReservedRoomCountsOnlyOnceCommitted) {
  ByteBufferPtr buffer = buffer_create(4);
  buffer_append(*buffer, "ab", 2);
  char* room = buffer_reserve(*buffer, 10);
  EXPECT_GE(buffer->capacity, 12);
  EXPECT_EQ(buffer->used(), 2);
  std::memcpy(room, "cde", 3);
  buffer_commit(*buffer, 3);
  buffer_finish_text(*buffer);
  EXPECT_EQ(buffer->text_length(), 5);
  EXPECT_EQ(std::string(buffer->data), "abcde");
}

TEST(ByteBuffer, RemovingTheFrontShrinksCapacityAndKeepsTheCursorInside) {
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, "\xEF\xBB\xBFxyz", 6);
  buffer_remove_front(*buffer, 3);
  EXPECT_EQ(buffer->text_length(), 3);
  // Four bytes are compared so that the terminator is seen to move along with the text.
  EXPECT_EQ(std::string(buffer->data, 4), std::string("xyz\0", 4));
  ByteBufferPtr written = buffer_create(5);
  buffer_append(*written, "12345", 5);
  buffer_remove_front(*written, 2);
  // The cursor moves back by the 2 removed bytes, from offset 5 to 3, and so still marks the end
  // of the data.
  EXPECT_EQ(written->cursor, written->data + 3);
}

TEST(ByteBuffer, AdoptedBlockKeepsItsCapacityAndTextLengthCutsIt) {
  ByteBufferPtr buffer = buffer_create(8);
  auto* block = static_cast<char*>(std::malloc(8));
  std::memcpy(block, "abc\0dd", 6);
  buffer_adopt(*buffer, block, 4);
  EXPECT_EQ(buffer->capacity, 4);
  EXPECT_EQ(buffer->cursor, buffer->data);
  // Byte 4 held 'd' before, so adopting writes a terminator just past the stated capacity. An
  // adopted block therefore needs at least one byte more than the size passed; here it has 8 for
  // 4.
  EXPECT_EQ(buffer->data[4], '\0');
  buffer_set_text_length(*buffer, 3);
  EXPECT_EQ(buffer->text_length(), 3);
  EXPECT_EQ(std::string(buffer->data, 4), std::string("abc\0", 4));
}

}  // namespace
