#include "service/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Large enough that the hand-over costs nothing next to producing a block,
// small enough that the first one is ready at once.
constexpr size_t BLOCK_SIZE = 1 << 20;

}  // namespace

ReadAhead::ReadAhead(Producer producer) : producer_(std::move(producer)) {}

ReadAhead::~ReadAhead() { stop(); }

void ReadAhead::fill_block(size_t index, Block& filled) {
  std::unique_ptr<char[]>& bytes = bytes_[index];
  if (!bytes) bytes = std::make_unique_for_overwrite<char[]>(BLOCK_SIZE);
  while (filled.size < BLOCK_SIZE) {
    const size_t count = producer_(bytes.get() + filled.size, BLOCK_SIZE - filled.size);
    if (count == 0) {
      filled.last = true;
      return;
    }
    filled.size += count;
  }
}

void ReadAhead::hand_over(size_t index, size_t size, bool last) {
  MutexLock lock(mutex_);
  blocks_[index].size = size;
  blocks_[index].last = last;
  ++produced_;
  has_block_.notify_one();
}

std::optional<size_t> ReadAhead::block_to_fill() {
  MutexLock lock(mutex_);
  // A full ring waits until half of it is free: one wake-up per few blocks
  // instead of one per block.
  if (produced_ - consumed_ == BLOCK_COUNT) {
    while (!stopping_ && produced_ - consumed_ > BLOCK_COUNT / 2) has_room_.wait(mutex_);
  }
  if (stopping_) return std::nullopt;
  return produced_ % BLOCK_COUNT;
}

// A failure goes back to the consumer through the worker, once the bytes
// before it are handed over in a last block.
void ReadAhead::produce() {
  while (const std::optional<size_t> index = block_to_fill()) {
    Block filled;
    try {
      fill_block(*index, filled);
    } catch (...) {
      hand_over(*index, filled.size, true);
      throw;
    }
    hand_over(*index, filled.size, filled.last);
    if (filled.last) return;
  }
}

ReadAhead::HandedBlock ReadAhead::block_to_consume() {
  if (!producing_) {
    worker_.start([this] { produce(); });
    producing_ = true;
  }
  MutexLock lock(mutex_);
  while (produced_ == consumed_) has_block_.wait(mutex_);
  const size_t index = consumed_ % BLOCK_COUNT;
  return {bytes_[index].get(), blocks_[index]};
}

size_t ReadAhead::fill(char* out, size_t room) {
  size_t written = 0;
  while (written < room) {
    const HandedBlock handed = block_to_consume();
    const size_t count = std::min(room - written, handed.block.size - offset_);
    std::memcpy(out + written, handed.bytes + offset_, count);
    offset_ += count;
    written += count;
    if (offset_ < handed.block.size) break;
    if (handed.block.last) {
      // The bytes before a failure go first; then the failure, if any.
      if (written == 0) worker_.finish();
      break;
    }
    MutexLock lock(mutex_);
    ++consumed_;
    offset_ = 0;
    if (produced_ - consumed_ <= BLOCK_COUNT / 2) has_room_.notify_one();
  }
  return written;
}

void ReadAhead::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    has_room_.notify_one();
  }
  if (producing_) worker_.wait();
  producing_ = false;
}

void ReadAhead::restart() {
  stop();
  // The producer has ended; the lock keeps the rules one for every access.
  MutexLock lock(mutex_);
  stopping_ = false;
  produced_ = 0;
  consumed_ = 0;
  offset_ = 0;
}
