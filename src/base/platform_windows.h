// <windows.h> for the Windows branches of the platform files, without the
// API's min and max macros, which would break std::min and std::max in every
// file that includes one of them, and without the API's rarely used parts.
#pragma once

#if !defined(_WIN32)
#error "base/platform_windows.h belongs in a Windows branch"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>

namespace platform {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// What CreateFileW gave, with its owner: empty when it gave no handle.
inline FileHandle owned_handle(HANDLE handle) {
  return FileHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The bytes that the program's runs lock to take turns on a file. A lock on
// the data would also refuse the program's own reads and writes through its
// other handles, so each lies far past any end a file reaches, one byte for
// each purpose.
enum class LockByte : DWORD {
  append_turn = 0xFFFFFFFC,  // a log line's section: the last byte read, the line appended
  input_claim = 0xFFFFFFFD,  // the run that imports the file
  append = 0xFFFFFFFE,       // one append: the seek to the end and the write
};
inline OVERLAPPED lock_place(LockByte byte) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(byte);
  place.OffsetHigh = 0x7FFFFFFF;
  return place;
}

}  // namespace platform
