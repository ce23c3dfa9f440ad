// What tells one state of a file from another: which file a path names, and
// whether it was written since.
#pragma once

#include <cstdint>

struct FileIdentity {
  uint64_t device = 0;  // the volume on Windows
  uint64_t index = 0;   // the inode; the file index on Windows
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds on POSIX, 100-nanosecond ticks on Windows

  bool operator==(const FileIdentity&) const = default;
};
