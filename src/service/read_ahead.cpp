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

bool ReadAhead::fill_block(Block& block) {
  if (!block.bytes) block.bytes = std::make_unique_for_overwrite<char[]>(BLOCK_SIZE);
  block.size = 0;
  while (block.size < BLOCK_SIZE) {
    const size_t count = producer_(block.bytes.get() + block.size, BLOCK_SIZE - block.size);
    if (count == 0) return true;
    block.size += count;
  }
  return false;
}

void ReadAhead::hand_over(Block& block, bool last) {
  block.last = last;
  std::lock_guard lock(mutex_);
  ++produced_;
  has_block_.notify_one();
}

// A failure goes back to the consumer through the worker, once the bytes
// before it are handed over in a last block.
void ReadAhead::produce() {
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      // A full ring waits until half of it is free: one wake-up per few
      // blocks instead of one per block.
      if (produced_ - consumed_ == BLOCK_COUNT) {
        has_room_.wait(lock,
                       [this] { return stopping_ || produced_ - consumed_ <= BLOCK_COUNT / 2; });
      }
      if (stopping_) return;
      index = produced_ % BLOCK_COUNT;
    }
    // The consumer does not look at this block until it is handed over.
    Block& block = blocks_[index];
    bool at_end = false;
    try {
      at_end = fill_block(block);
    } catch (...) {
      hand_over(block, true);
      throw;
    }
    hand_over(block, at_end);
    if (at_end) return;
  }
}

ReadAhead::Block& ReadAhead::block_to_consume() {
  if (!producing_) {
    worker_.start([this] { produce(); });
    producing_ = true;
  }
  std::unique_lock lock(mutex_);
  has_block_.wait(lock, [this] { return produced_ > consumed_; });
  return blocks_[consumed_ % BLOCK_COUNT];
}

size_t ReadAhead::fill(char* out, size_t room) {
  size_t written = 0;
  while (written < room) {
    Block& block = block_to_consume();
    const size_t count = std::min(room - written, block.size - offset_);
    std::memcpy(out + written, block.bytes.get() + offset_, count);
    offset_ += count;
    written += count;
    if (offset_ < block.size) break;
    if (block.last) {
      // The bytes before a failure go first; then the failure, if any.
      if (written == 0) worker_.finish();
      break;
    }
    std::lock_guard lock(mutex_);
    ++consumed_;
    offset_ = 0;
    if (produced_ - consumed_ <= BLOCK_COUNT / 2) has_room_.notify_one();
  }
  return written;
}

void ReadAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    has_room_.notify_one();
  }
  if (producing_) worker_.wait();
  producing_ = false;
}

void ReadAhead::restart() {
  stop();
  stopping_ = false;
  produced_ = 0;
  consumed_ = 0;
  offset_ = 0;
}
