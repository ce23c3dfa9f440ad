/*
 * Manages the single malloc block behind each buffer: growing it, filling it, trimming it and
 * handing it over. Appending writers go through make_room, which works out a sufficient capacity
 * and resizes at most once; buffer_finish_text then closes what they wrote as a text. The adopting
 * functions swap in another block and put the cursor at the start, so afterwards used() is 0 and
 * the length comes from text_length(). Any resize or adoption can replace the block, so pointers
 * into the old data must not be kept across one.
 */
#include "base/byte_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/diagnostics.h"

namespace {

char* allocate_block(size_t size) {
  // One more byte than asked for never hurts and keeps malloc(0) well-defined.
  auto* block = static_cast<char*>(std::malloc(size + 1));
  if (block == nullptr) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  return block;
}

// One growth step from `capacity` under the buffer's growth rule.
int64_t grown_capacity(const ByteBuffer& buffer, int64_t capacity) {
  // The factor never leaves 0; an empty buffer starts with a small block.
  if (capacity <= 0) return 64;
  // With the default fields a buffer doubles below 0x10000000 bytes and grows by a tenth from
  // there on; a large_size of 0 or less keeps the first factor for every size.
  const bool small = capacity < buffer.large_size || buffer.large_size <= 0;
  const float factor = small ? buffer.grow_factor : buffer.grow_factor_large;
  const float grown = static_cast<float>(capacity) * factor;
  // Beyond what any allocation could give: the resize would fail anyway.
  if (!(grown < 0x1p62f) || static_cast<int64_t>(grown) <= capacity) {
    exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  }
  return static_cast<int64_t>(grown);
}

// Applies the growth step until the write fits, then resizes once: the
// intermediate blocks would only be copied again.
void make_room(ByteBuffer& buffer, int64_t needed) {
  if (needed <= buffer.capacity) return;
  if (!buffer.growable) exit_with_error(EXIT_STATUS_USAGE, "Buffer too small");
  // From 64 bytes with 300 needed, the default factor steps through 128 and 256 to 512, and only
  // 512 is allocated.
  int64_t capacity = buffer.capacity;
  while (needed > capacity) capacity = grown_capacity(buffer, capacity);
  buffer_resize(buffer, capacity);
}

}  // namespace

ByteBuffer::~ByteBuffer() { std::free(data); }

ByteBufferPtr buffer_create(int64_t capacity) {
  if (capacity < 0) capacity = 0;
  auto buffer = std::make_unique<ByteBuffer>();
  buffer->data = allocate_block(static_cast<size_t>(capacity) + 1);
  buffer->cursor = buffer->data;
  buffer->capacity = capacity;
  return buffer;
}

int64_t buffer_next_capacity(const ByteBuffer& buffer) {
  return grown_capacity(buffer, buffer.capacity);
}

int64_t buffer_doubled_capacity(const ByteBuffer& input) { return 2 * input.capacity; }

void buffer_resize(ByteBuffer& buffer, int64_t size) {
  if (size < 0) size = 0;
  // Taken before realloc, which may move the block and leave the old cursor dangling.
  const int64_t used = buffer.used();
  // The grown part is left as it is: every writer fills what it commits, and
  // pages nobody writes are never touched.
  auto* block = static_cast<char*>(std::realloc(buffer.data, static_cast<size_t>(size) + 1));
  if (block == nullptr) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  buffer.data = block;
  // Shrinking below the used length sends the cursor to the start, not to the new end: 10 bytes
  // used and a size of 5 give used() == 0.
  buffer.cursor = block + (used <= size ? used : 0);
  buffer.capacity = size;
}

int64_t buffer_set(ByteBuffer& buffer, const void* bytes, int64_t length) {
  make_room(buffer, length);
  if (length > 0) std::memcpy(buffer.data, bytes, static_cast<size_t>(length));
  buffer.cursor = buffer.data + length;
  return length;
}

// The source must lie outside this buffer, since making room can free the block it points into.
int64_t buffer_append(ByteBuffer& buffer, const void* bytes, int64_t length) {
  make_room(buffer, static_cast<int64_t>(buffer.used()) + length);
  if (length > 0) std::memcpy(buffer.cursor, bytes, static_cast<size_t>(length));
  buffer.cursor += length;
  return length;
}

char* buffer_append_space(ByteBuffer& buffer, int64_t length) {
  make_room(buffer, static_cast<int64_t>(buffer.used()) + length);
  char* start = buffer.cursor;
  buffer.cursor += length;
  return start;
}

char* buffer_reserve(ByteBuffer& buffer, int64_t length) {
  make_room(buffer, static_cast<int64_t>(buffer.used()) + length);
  return buffer.cursor;
}

// Nothing is checked here: the length must not exceed what buffer_reserve made room for.
void buffer_commit(ByteBuffer& buffer, int64_t length) { buffer.cursor += length; }

void buffer_truncate(ByteBuffer& buffer, int64_t used) {
  if (used >= 0 && used < buffer.used()) buffer.cursor = buffer.data + used;
}

void buffer_remove_front(ByteBuffer& buffer, int64_t length) {
  // The ranges may overlap, hence memmove. A final 0 byte moves along, so a text stays a text:
  // "abcde" with capacity 6 less 3 bytes becomes "de" with capacity 3. The length must not exceed
  // the capacity.
  std::memmove(buffer.data, buffer.data + length, static_cast<size_t>(buffer.capacity - length));
  buffer.capacity -= length;
  buffer.cursor = std::min(buffer.cursor, buffer.data + buffer.capacity);
}

int64_t buffer_append_format(ByteBuffer& buffer, const char* format, ...) {
  char scratch[1024];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (written < 0) return 0;
  // vsnprintf returns the untruncated length, so a result of 1500 is cut to the 1023 bytes that
  // scratch really holds.
  const int64_t length = written < static_cast<int>(sizeof scratch) ? written : 1023;
  return buffer_append(buffer, scratch, length);
}

void buffer_destroy(ByteBufferPtr& buffer) { buffer.reset(); }

void buffer_adopt_text(ByteBuffer& buffer, char* storage, int64_t length) {
  std::free(buffer.data);
  buffer.data = storage;
  buffer.cursor = storage;
  buffer.capacity = length + 1;
  storage[length] = '\0';
}

void buffer_adopt(ByteBuffer& buffer, char* storage, int64_t capacity) {
  std::free(buffer.data);
  buffer.data = storage;
  buffer.cursor = storage;
  buffer.capacity = capacity;
  // This 0 byte lies just past the capacity, unlike in buffer_adopt_text, where the capacity
  // includes it.
  storage[capacity] = '\0';
}

void buffer_set_text_length(ByteBuffer& buffer, int64_t length) {
  // Resizing comes first because the offset of the 0 byte may lie beyond the old block.
  buffer_resize(buffer, length + 1);
  buffer.data[length] = '\0';
}

void buffer_set_text(ByteBuffer& buffer, const void* bytes, int64_t length) {
  // The copy is complete before the old block is freed, so the bytes may come from this same
  // buffer.
  char* storage = allocate_block(static_cast<size_t>(length) + 1);
  if (length > 0) std::memcpy(storage, bytes, static_cast<size_t>(length));
  buffer_adopt_text(buffer, storage, length);
}

void buffer_finish_text(ByteBuffer& buffer) { buffer_set_text_length(buffer, buffer.used()); }

void buffer_move_text(ByteBuffer& produced, int64_t text_length, ByteBuffer& target) {
  buffer_resize(produced, text_length + 1);
  char* storage = produced.data;
  // Ownership leaves `produced` here, so its destructor frees nothing; with a null block and
  // capacity 0 it can still be written again, starting from 64 bytes.
  produced.data = nullptr;
  produced.cursor = nullptr;
  produced.capacity = 0;
  buffer_adopt_text(target, storage, text_length);
}

void dump_data(const char* label, const ByteBuffer& buffer) {
  dump_text(label, buffer.data, buffer.text_length());
}
