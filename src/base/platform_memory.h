// Tuning of the C library's memory allocator and of fresh memory.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(__GLIBC__)
// A stylesheet run frees millions of small XML nodes. In glibc's fast bins
// they pile up unmerged until the next large block is freed or asked for,
// which then merges them all at once and can cost a third of the run; without
// fast bins each free merges its own chunk.
inline void tune_memory_allocator() { mallopt(M_MXFAST, 0); }
#else
inline void tune_memory_allocator() {}
#endif

#if defined(__linux__)
// Gives `advice` for the whole pages inside the block; the partial pages at
// its ends may hold other data and are left alone.
inline void advise_whole_pages(const void* start, size_t length, int advice) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, advice);
}
#endif

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// Maps the pages of a large block about to be written in one call instead of
// one fault per page, which costs several microseconds each in a virtual
// machine. Only a hint: without kernel support nothing changes.
inline void prepare_for_writing(void* start, size_t length) {
  advise_whole_pages(start, length, MADV_POPULATE_WRITE);
}
#else
inline void prepare_for_writing(void* /*start*/, size_t /*length*/) {}
#endif

#if defined(__linux__)
// Gives the pages of a block that will not be read again back to the system
// before the block is freed. Only a hint: the block stays valid.
inline void release_pages(const void* start, size_t length) {
  advise_whole_pages(start, length, MADV_DONTNEED);
}
#else
inline void release_pages(const void* /*start*/, size_t /*length*/) {}
#endif

}  // namespace platform
