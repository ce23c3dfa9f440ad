// A request body produced on a thread of its own, a few blocks ahead of
// libcurl: reading and encoding the next bytes overlaps sending the last.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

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
  size_t fill(char* out, size_t room);
  // Stops producing and drops what is ahead; the next fill starts again from
  // the producer's state then (which the caller may have rewound).
  void restart();
  // Returns once the producer is no longer called; what it uses may go then.
  void stop();

 private:
  struct Block {
    // Left unfilled until the producer writes it: untouched pages cost nothing.
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    // The producer ended after this block, at the end or with a failure.
    bool last = false;
  };
  static constexpr size_t BLOCK_COUNT = 4;

  void produce();
  // True at the producer's end.
  bool fill_block(Block& block);
  void hand_over(Block& block, bool last);
  // Waits until the block to consume next has been handed over.
  Block& block_to_consume();

  Producer producer_;
  std::array<Block, BLOCK_COUNT> blocks_;
  std::mutex mutex_;
  std::condition_variable has_room_;   // the producer waits on it
  std::condition_variable has_block_;  // the consumer waits on it
  size_t produced_ = 0;                // blocks handed over so far
  size_t consumed_ = 0;                // blocks taken back so far
  size_t offset_ = 0;                  // in the block being consumed
  bool stopping_ = false;
  bool producing_ = false;  // started and not yet waited for
  WorkerThread worker_;
};
