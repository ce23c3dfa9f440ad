// Tuning of the C library's memory allocator.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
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

}  // namespace platform
