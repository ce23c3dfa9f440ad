// An exclusive lock on a file that every run of the program takes before it
// reads the file, so that two runs never work on one file at once. Other
// programs stay free to read and write the file: the lock binds only those
// who ask for it.
#pragma once

#include <string>

#if defined(_WIN32)
#include <optional>

#include "base/platform_path.h"
#include "base/platform_windows.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

enum class LockState {
  taken,
  held_elsewhere,  // another process holds it
  unavailable,     // the file cannot be opened, or its file system takes no locks
};

#if defined(_WIN32)
// The lock lies on the input's own byte of the far ones (LockByte). The handle
// shares everything: the run that holds the lock may still move or delete
// the file.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    const std::optional<std::wstring> wide = system_path(path.c_str());
    if (!wide) return;
    handle_ = owned_handle(CreateFileW(wide->c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_) return;
    OVERLAPPED place = lock_place(LockByte::input_claim);
    if (LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &place)) {
      state_ = LockState::taken;
    } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
      state_ = LockState::held_elsewhere;
    }
  }
  LockState state() const { return state_; }

 private:
  FileHandle handle_;  // closing it ends the lock
  LockState state_ = LockState::unavailable;
};
#else
// flock: the lock belongs to this open file description, so it ends with the
// process however the process ends, and the program's other descriptors of
// the file read it as usual.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = LockState::taken;
    } else if (errno == EWOULDBLOCK) {
      state_ = LockState::held_elsewhere;
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockState state() const { return state_; }

 private:
  int fd_ = -1;
  LockState state_ = LockState::unavailable;
};
#endif

}  // namespace platform
