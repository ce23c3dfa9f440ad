// What a line appended to a file that several processes share needs beside
// the append itself: a turn of its own, and the file's last byte, read
// through a handle of its own (the appending handle may not read).
#pragma once

#include <string>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
// Every appending run takes a lock on one byte that no file reaches, another
// one than append_file locks, for as long as the section lasts.
class AppendTurn {
 public:
  explicit AppendTurn(int fd) : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
    place_.Offset = 0xFFFFFFFC;
    place_.OffsetHigh = 0x7FFFFFFF;
    held_ = handle_ != INVALID_HANDLE_VALUE &&
            LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &place_) != 0;
  }
  AppendTurn(const AppendTurn&) = delete;
  AppendTurn& operator=(const AppendTurn&) = delete;
  ~AppendTurn() {
    if (held_) UnlockFileEx(handle_, 0, 1, 0, &place_);
  }

 private:
  HANDLE handle_;
  OVERLAPPED place_{};
  bool held_ = false;
};
// True when the file at `path` (UTF-8) is not empty and its last byte is not
// `byte`.
inline bool ends_without(const char* path, char byte) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (length <= 0 || length > 32768) return false;
  wchar_t wide[32768];
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, length);
  HANDLE handle =
      CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  char last = byte;
  DWORD got = 0;
  if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
        !ReadFile(handle, &last, 1, &got, nullptr)) {
      got = 0;
    }
  }
  CloseHandle(handle);
  return got == 1 && last != byte;
}
#else
// Every appending run takes the file's flock for as long as the section
// lasts. Async-signal-safe.
class AppendTurn {
 public:
  explicit AppendTurn(int fd) : fd_(fd) { held_ = ::flock(fd_, LOCK_EX) == 0; }
  AppendTurn(const AppendTurn&) = delete;
  AppendTurn& operator=(const AppendTurn&) = delete;
  ~AppendTurn() {
    if (held_) ::flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
  bool held_ = false;
};
// True when the file at `path` is not empty and its last byte is not `byte`.
// Async-signal-safe.
inline bool ends_without(const char* path, char byte) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  char last = byte;
  const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                    ::pread(fd, &last, 1, status.st_size - 1) == 1;
  ::close(fd);
  return read && last != byte;
}
#endif

}  // namespace platform
