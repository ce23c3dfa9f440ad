// A request body produced on a thread of its own, a few blocks ahead of
// libcurl: reading and encoding the next bytes overlaps sending the last.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/worker_thread.h"

class ReadAhead {
 public:
  // Writes up to `room` next bytes into `out` and returns their count; 0 at
  // the end. A failure it throws reaches the consumer after the bytes before it.
  using Producer = std::function<size_t(char* out, size_t room)>;

  explicit ReadAhead(Producer producer);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next bytes, as the producer would have given them; 0 at the end.
  // Rethrows the producer's failure where it occurred.
  size_t fill(char* out, size_t room) EXCLUDES(mutex_);
  // Stops producing and drops what is ahead; the next fill starts again from
  // the producer's state then (which the caller may have rewound).
  void restart() EXCLUDES(mutex_);
  // Returns once the producer is no longer called; what it uses may go then.
  void stop() EXCLUDES(mutex_);

 private:
  // What a hand-over tells the consumer about a block; the bytes are apart.
  struct Block {
    size_t size = 0;
    // The producer ended after this block, at the end or with a failure.
    bool last = false;
  };
  // The block to consume next, as it was handed over.
  struct HandedBlock {
    const char* bytes;
    Block block;
  };
  static constexpr size_t BLOCK_COUNT = 4;

  void produce() EXCLUDES(mutex_);
  // Waits for room in the ring and returns the index of the block to fill
  // next; nothing once stopping.
  std::optional<size_t> block_to_fill() EXCLUDES(mutex_);
  // Fills the bytes of block `index`, keeping `filled` up to date as it goes,
  // so that a failure still tells how far it got.
  void fill_block(size_t index, Block& filled);
  void hand_over(size_t index, size_t size, bool last) EXCLUDES(mutex_);
  // Waits until the block to consume next has been handed over.
  HandedBlock block_to_consume() EXCLUDES(mutex_);

  Producer producer_;
  // A block's bytes belong to the producer from the time it takes the block
  // until it hands it over, and to the consumer from then until the block is
  // counted consumed, so they are written and read without the lock. Left
  // unfilled until the producer writes them: untouched pages cost nothing.
  std::array<std::unique_ptr<char[]>, BLOCK_COUNT> bytes_;
  Mutex mutex_;
  std::array<Block, BLOCK_COUNT> blocks_ GUARDED_BY(mutex_);
  CondVar has_room_;                        // the producer waits on it
  CondVar has_block_;                       // the consumer waits on it
  size_t produced_ GUARDED_BY(mutex_) = 0;  // blocks handed over so far
  size_t consumed_ GUARDED_BY(mutex_) = 0;  // blocks taken back so far
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The consumer's own.
  size_t offset_ = 0;       // in the block being consumed
  bool producing_ = false;  // started and not yet waited for
  WorkerThread worker_;
};
