// What a line appended to a file that several processes share needs beside
// the append itself: a turn of its own, and the file's last byte, read
// through a handle of its own (the appending handle may not read).
#pragma once

#include <memory>
#include <string>

#if defined(_WIN32)
#include <io.h>

#include <optional>

#include "base/platform_path.h"
#include "base/platform_windows.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
// Every appending run locks the section's own far byte (LockByte), another
// one than append_file locks, for as long as the section lasts.
class AppendTurn {
 public:
  explicit AppendTurn(int fd)
      : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))),
        place_(lock_place(LockByte::append_turn)) {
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
  OVERLAPPED place_;
  bool held_ = false;
};
namespace detail {
inline FileHandle opened_for_reading(const wchar_t* path) {
  return owned_handle(CreateFileW(path, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}
}  // namespace detail
// True when the file at `path` (UTF-8) is not empty and its last byte is not
// `byte`.
inline bool ends_without(const char* path, char byte) {
  const std::optional<std::wstring> wide = system_path(path);
  if (!wide) return false;
  const auto file = detail::opened_for_reading(wide->c_str());
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0) return false;
  LARGE_INTEGER at{};
  at.QuadPart = size.QuadPart - 1;
  char last = byte;
  DWORD got = 0;
  return SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) &&
         ReadFile(file.get(), &last, 1, &got, nullptr) && got == 1 && last != byte;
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
namespace detail {
// Closes the descriptor it holds; nothing else, so that a signal handler may use it.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(const char* path)
      : fd_(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  ~ReadDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};
}  // namespace detail
// True when the file at `path` is not empty and its last byte is not `byte`.
// Async-signal-safe.
inline bool ends_without(const char* path, char byte) {
  const detail::ReadDescriptor file(path);
  if (file.fd() < 0) return false;
  struct stat status;
  char last = byte;
  return ::fstat(file.fd(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
         ::pread(file.fd(), &last, 1, status.st_size - 1) == 1 && last != byte;
}
#endif

}  // namespace platform
