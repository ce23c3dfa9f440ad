// The growable byte buffer that carries all data in flight.
//
// Text convention: a buffer holding a finished text has capacity == text
// length + 1 and a 0 byte at offset capacity - 1; consumers take capacity - 1
// as the data length.
//
// Only the operations below write the fields; code elsewhere reads them and
// asks these operations for every change, so the convention lives in one file.
#pragma once

#include <cstdint>
#include <memory>

#include "base/printf_format.h"

struct ByteBuffer {
  char* data = nullptr;    // owned storage block
  char* cursor = nullptr;  // write position, data <= cursor <= data + capacity
  int64_t capacity = 0;
  int32_t growable = 1;
  float grow_factor = 2.0f;
  float grow_factor_large = 1.1f;
  int64_t large_size = 0x10000000;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  int64_t used() const { return cursor - data; }
  // Length of the text under the text convention.
  int64_t text_length() const { return capacity - 1; }
};

using ByteBufferPtr = std::unique_ptr<ByteBuffer>;

// Storage block of n + 1 bytes, capacity n.
ByteBufferPtr buffer_create(int64_t capacity);
// New storage of exactly `size` bytes; the grown part is uninitialised.
void buffer_resize(ByteBuffer& buffer, int64_t size);
int64_t buffer_set(ByteBuffer& buffer, const void* bytes, int64_t length);
int64_t buffer_append(ByteBuffer& buffer, const void* bytes, int64_t length);
// At most 1023 formatted bytes are appended.
int64_t buffer_append_format(ByteBuffer& buffer, const char* format, ...) QDM_PRINTF(2, 3);
// Makes room for `length` more bytes, advances the cursor past them and
// returns where they start, for writers that fill the space themselves.
char* buffer_append_space(ByteBuffer& buffer, int64_t length);
// Makes room for `length` more bytes after the cursor and returns the cursor,
// for writers that learn only afterwards how much they wrote; the cursor stays.
char* buffer_reserve(ByteBuffer& buffer, int64_t length);
// Advances the cursor past `length` bytes written into the room after it.
void buffer_commit(ByteBuffer& buffer, int64_t length);
// Moves the cursor back to `used` bytes from the start (no further than it is),
// dropping what was written after that point.
void buffer_truncate(ByteBuffer& buffer, int64_t used);
// Drops the first `length` bytes of the capacity: the rest moves to the front
// and the capacity shrinks by `length`; the cursor stays within it.
void buffer_remove_front(ByteBuffer& buffer, int64_t length);
void buffer_destroy(ByteBufferPtr& buffer);

// Makes `storage` (allocated with std::malloc, `length` + 1 bytes) the
// buffer's storage in the text convention: capacity = length + 1, a 0 byte at
// `length`, cursor at the start. The old storage is freed.
void buffer_adopt_text(ByteBuffer& buffer, char* storage, int64_t length);
// Makes `storage` (allocated with std::malloc, at least `capacity` + 1 bytes)
// the buffer's storage with that capacity, a 0 byte after it and the cursor at
// the start. The old storage is freed.
void buffer_adopt(ByteBuffer& buffer, char* storage, int64_t capacity);
// Ends the buffer's text after its first `length` bytes: capacity = length + 1
// and a 0 byte at `length` (text convention).
void buffer_set_text_length(ByteBuffer& buffer, int64_t length);
// Replaces the buffer's contents by `length` bytes and a 0 byte after them
// (text convention).
void buffer_set_text(ByteBuffer& buffer, const void* bytes, int64_t length);
// Capacity that one growth step gives.
int64_t buffer_next_capacity(const ByteBuffer& buffer);
// Room for an output of about twice the input.
int64_t buffer_doubled_capacity(const ByteBuffer& input);
// Brings the bytes written so far into the text convention: capacity = used
// + 1 and a 0 byte after them.
void buffer_finish_text(ByteBuffer& buffer);
// Hands the first `text_length` produced bytes over to `target` as its text,
// without copying them; `produced` is left empty.
void buffer_move_text(ByteBuffer& produced, int64_t text_length, ByteBuffer& target);

// Dump mode: the buffer's text (up to its first 0 byte) as a ">>> label" block,
// with capacity - 1 as its count.
void dump_data(const char* label, const ByteBuffer& buffer);
