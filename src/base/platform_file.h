// The few file calls whose names and flags differ between POSIX and Windows.
// Every function returns what the POSIX call returns (-1 and errno on failure).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/file_identity.h"
#include "base/platform_path.h"

#if defined(_WIN32)
#include <io.h>
// The API's min and max macros would break std::min and std::max in every
// file that includes this one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace platform {

enum class PathKind { missing, regular, link, other };

struct FileOwnership {
  unsigned mode;  // permission bits
  bool regular;
  unsigned uid;
  unsigned gid;
};

#if defined(_WIN32)
using io_size = int;
inline constexpr int READ_FLAGS = _O_RDONLY | _O_BINARY;
inline int open_file(const char* path, int flags, int mode = 0) { return _open(path, flags, mode); }
namespace detail {
// The errno _open would set for the errors of creating a file.
inline int errno_of_create_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EINVAL;
  }
}
// A descriptor over a handle that CreateFileA opens; errno on failure.
inline int open_handle(const char* path, DWORD access, DWORD disposition, DWORD attributes) {
  HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of_create_error(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}
}  // namespace detail
// Creates `path`, which must not exist, for writing. Unlike _open it lets the
// file be deleted while it is open: the console event handler, which runs
// while the main thread still writes, must be able to remove it.
inline int create_new_file(const char* path, int permissions) {
  const DWORD attributes =
      (permissions & _S_IWRITE) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return detail::open_handle(path, GENERIC_WRITE, CREATE_NEW, attributes);
}
inline io_size read_file(int fd, void* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(size));
}
inline io_size write_file(int fd, const void* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
inline int close_file(int fd) { return _close(fd); }
// Opens `path` for append_file, created if missing.
inline int open_append_file(const char* path) {
  return detail::open_handle(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}
// Writes the bytes as one piece at the end of the file, whoever else appends
// to it. Neither the C runtime's _O_APPEND (a seek, then the write) nor an
// append-only handle under Wine keeps another process from writing between
// finding the end and writing there, so every appending run takes a lock on
// one byte that no file reaches first.
inline io_size append_file(int fd, const void* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED lock_place{};
  lock_place.Offset = 0xFFFFFFFE;
  lock_place.OffsetHigh = 0x7FFFFFFF;
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_place)) {
    errno = EACCES;
    return -1;
  }
  io_size written = -1;
  if (_lseeki64(fd, 0, SEEK_END) >= 0) written = write_file(fd, data, size);
  const int error = errno;
  UnlockFileEx(handle, 0, 1, 0, &lock_place);
  errno = error;
  return written;
}
inline int64_t seek_file(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET); }
inline int sync_file(int fd) { return _commit(fd); }
inline void start_writeback(int /*fd*/, int64_t /*offset*/, int64_t /*length*/) {}
// The C runtime's stat finds no folder named with a separator at its end
// ("C:\\archive\\", ".\\"), except a drive's root; the folder is the same without.
inline std::string without_trailing_separators(const char* path) {
  std::string trimmed = path;
  const size_t root = drive_prefix_length(path) + 1;
  while (trimmed.size() > root && is_path_separator(trimmed.back())) trimmed.pop_back();
  return trimmed;
}
inline int path_mode(const char* path, unsigned& mode) {
  struct _stat64 status;
  if (_stat64(without_trailing_separators(path).c_str(), &status) != 0) return -1;
  mode = status.st_mode;
  return 0;
}
inline bool mode_is_regular(unsigned mode) { return (mode & _S_IFMT) == _S_IFREG; }
inline bool mode_is_directory(unsigned mode) { return (mode & _S_IFMT) == _S_IFDIR; }
inline int access_path(const char* path, int mode) {
  return _access(without_trailing_separators(path).c_str(), mode);
}
inline int unlink_path(const char* path) { return _unlink(path); }
inline int replace_path(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = EACCES;
  return -1;
}
inline int create_permissions() { return _S_IREAD | _S_IWRITE; }
inline int default_permissions() { return _S_IREAD | _S_IWRITE; }
inline int private_permissions() { return _S_IREAD | _S_IWRITE; }
inline int path_kind(const char* path, PathKind& kind) {
  struct _stat64 status;
  if (_stat64(path, &status) != 0) {
    if (errno != ENOENT) return -1;
    kind = PathKind::missing;
    return 0;
  }
  kind = (status.st_mode & _S_IFMT) == _S_IFREG ? PathKind::regular : PathKind::other;
  return 0;
}
inline constexpr int WRITE_PROBE_FLAGS = _O_WRONLY | _O_BINARY;
inline int ownership_of(int fd, FileOwnership& ownership) {
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0) return -1;
  ownership = FileOwnership{static_cast<unsigned>(status.st_mode),
                            (status.st_mode & _S_IFMT) == _S_IFREG, 0, 0};
  return 0;
}
inline bool take_ownership(int /*fd*/, const FileOwnership& /*ownership*/) { return true; }
namespace detail {
struct InterruptLock {
  InterruptLock() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};
// Never destroyed: a console event may still take it while the process ends.
inline CRITICAL_SECTION& interrupt_lock() {
  static InterruptLock lock;
  return lock.section;
}
}  // namespace detail
// The console events arrive on a thread of their own, which takes the same
// lock before it removes the files being written: it waits while a file is
// created and registered, so it never misses one that exists but is not yet
// registered. A thread may hold it more than once.
class InterruptHold {
 public:
  InterruptHold() { EnterCriticalSection(&detail::interrupt_lock()); }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold() { LeaveCriticalSection(&detail::interrupt_lock()); }
};
namespace detail {
inline void (*interrupt_cleanup)() = nullptr;
inline BOOL WINAPI on_console_event(DWORD /*event*/) {
  // Kept until the process ends, so that no file is created after the
  // clean-up.
  EnterCriticalSection(&interrupt_lock());
  interrupt_cleanup();
  return FALSE;  // the default handler ends the process
}
}  // namespace detail
inline void on_interrupt(void (*cleanup)()) {
  detail::interrupt_cleanup = cleanup;
  SetConsoleCtrlHandler(detail::on_console_event, TRUE);
}
// MoveFileEx with MOVEFILE_WRITE_THROUGH and _commit already reach the disk.
inline void sync_directory_of(const char* /*path*/) {}
namespace detail {
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;
// Opened for its attributes only, sharing everything, so that a file another
// program holds open still answers; directories need the backup flag.
inline bool identity_of(const char* path, BY_HANDLE_FILE_INFORMATION& identity) {
  HANDLE raw = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return false;
  const FileHandle file(raw);
  return GetFileInformationByHandle(file.get(), &identity) != 0;
}
}  // namespace detail
// Path strings cannot tell: a short 8.3 name, a mapped drive, a UNC path or a
// hard link all name the same file differently. The volume and the file's
// index on it can.
inline bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return detail::identity_of(a, first) && detail::identity_of(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}
namespace detail {
inline uint64_t joined(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }
inline FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& information) {
  const FILETIME& written = information.ftLastWriteTime;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      joined(information.nFileIndexHigh, information.nFileIndexLow),
      static_cast<int64_t>(joined(information.nFileSizeHigh, information.nFileSizeLow)),
      static_cast<int64_t>(joined(written.dwHighDateTime, written.dwLowDateTime))};
}
}  // namespace detail
inline int identity_of_file(int fd, FileIdentity& identity) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
    errno = EBADF;
    return -1;
  }
  identity = detail::identity_from(information);
  return 0;
}
inline int identity_of_path(const char* path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!detail::identity_of(path, information)) {
    errno = ENOENT;
    return -1;
  }
  identity = detail::identity_from(information);
  return 0;
}
// The system follows links itself and path_kind never reports one.
inline std::optional<std::string> link_destination(const char* path) { return std::string(path); }
inline constexpr int WRITE_FOLLOWING_PROBE_FLAGS = _O_WRONLY | _O_BINARY;
inline size_t longest_name_in(const char* /*directory*/) { return 255; }
#else
using io_size = ssize_t;
inline constexpr int READ_FLAGS = O_RDONLY;
inline int open_file(const char* path, int flags, int mode = 0) {
  return ::open(path, flags, mode);
}
// Creates `path`, which must not exist, for writing.
inline int create_new_file(const char* path, int permissions) {
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL, permissions);
}
inline io_size read_file(int fd, void* data, size_t size) { return ::read(fd, data, size); }
inline io_size write_file(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
inline int close_file(int fd) { return ::close(fd); }
// Opens `path` for appending, created if missing with mode 0640 (less the
// umask): the group that watches the jobs may read it. Each write lands at
// the end of the file at that moment, whoever else writes it.
inline int open_append_file(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}
// Writes the bytes as one piece at the end of the file, whoever else appends
// to it: O_APPEND finds the end and writes there in one step.
inline io_size append_file(int fd, const void* data, size_t size) {
  return write_file(fd, data, size);
}
inline int64_t seek_file(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }
inline int sync_file(int fd) { return ::fsync(fd); }
// Starts writing the range to storage without waiting for it, so that the
// sync at the end of a large file finds most of it written already.
#if defined(__linux__)
inline void start_writeback(int fd, int64_t offset, int64_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}
#else
inline void start_writeback(int /*fd*/, int64_t /*offset*/, int64_t /*length*/) {}
#endif
inline int path_mode(const char* path, unsigned& mode) {
  struct stat status;
  if (::stat(path, &status) != 0) return -1;
  mode = status.st_mode;
  return 0;
}
inline bool mode_is_regular(unsigned mode) { return S_ISREG(mode); }
inline bool mode_is_directory(unsigned mode) { return S_ISDIR(mode); }
inline int access_path(const char* path, int mode) { return ::access(path, mode); }
inline int unlink_path(const char* path) { return ::unlink(path); }
inline int replace_path(const char* from, const char* to) { return ::rename(from, to); }
inline int create_permissions() { return 0640; }
// Left to the umask, as for any file a program creates.
inline int default_permissions() { return 0666; }
inline int private_permissions() { return 0600; }
// What the path itself names: a final symbolic link is not followed.
inline int path_kind(const char* path, PathKind& kind) {
  struct stat status;
  if (::lstat(path, &status) != 0) {
    if (errno != ENOENT) return -1;
    kind = PathKind::missing;
    return 0;
  }
  kind = S_ISREG(status.st_mode)   ? PathKind::regular
         : S_ISLNK(status.st_mode) ? PathKind::link
                                   : PathKind::other;
  return 0;
}
// Opening for writing without truncating asks the kernel whether the file may
// be written, with every rule it applies (modes, ACLs, read-only mounts).
// A link or FIFO that took the file's place meanwhile is not followed or
// waited on.
inline constexpr int WRITE_PROBE_FLAGS = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
inline int ownership_of(int fd, FileOwnership& ownership) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  ownership =
      FileOwnership{static_cast<unsigned>(status.st_mode & 07777), S_ISREG(status.st_mode),
                    static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid)};
  return 0;
}
// Gives a new file the owner, group and permissions of the file it replaces.
// The owner goes first: a change of owner clears set-user-ID bits.
inline bool take_ownership(int fd, const FileOwnership& ownership) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  if ((status.st_uid != ownership.uid || status.st_gid != ownership.gid) &&
      ::fchown(fd, static_cast<uid_t>(ownership.uid), static_cast<gid_t>(ownership.gid)) != 0) {
    return false;
  }
  return ::fchmod(fd, static_cast<mode_t>(ownership.mode)) == 0;
}
// Holds back the interrupting signals on the calling thread while a temporary
// file is created and registered, so that none can end the process between
// the two. A thread started meanwhile keeps them held back all its life: the
// kernel hands a signal to any thread that does not hold it back.
class InterruptHold {
 public:
  InterruptHold() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
    sigprocmask(SIG_BLOCK, &interrupts, &previous_);
  }
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
  ~InterruptHold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};
namespace detail {
inline void (*interrupt_cleanup)() = nullptr;
// The disposition is back to the default on entry (SA_RESETHAND) and the
// signal is held until the handler returns, so the raised signal then ends
// the process with its conventional status.
inline void on_interrupt_signal(int signal) {
  const int saved = errno;
  interrupt_cleanup();
  ::raise(signal);
  errno = saved;
}
}  // namespace detail
// Runs `cleanup` (which must be async-signal-safe) when SIGINT, SIGTERM or
// SIGHUP ends the process. A signal ignored at start (nohup) stays ignored.
inline void on_interrupt(void (*cleanup)()) {
  detail::interrupt_cleanup = cleanup;
  struct sigaction action {};
  action.sa_handler = detail::on_interrupt_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::sigaction(signal, &action, nullptr);
    }
  }
}
// A new or renamed directory entry is durable only once its directory is
// synced. Filesystems that cannot sync a directory are left as they are.
inline void sync_directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string directory =
      slash == nullptr ? "." : std::string(path, slash == path ? 1 : slash - path);
  const int fd = ::open(directory.c_str(), O_RDONLY);
  if (fd < 0) return;
  const int saved = errno;
  ::fsync(fd);
  ::close(fd);
  errno = saved;
}
inline bool same_file(const char* a, const char* b) {
  struct stat first, second;
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
namespace detail {
inline FileIdentity identity_from(const struct stat& status) {
  return FileIdentity{
      static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
      static_cast<int64_t>(status.st_size),
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}
}  // namespace detail
inline int identity_of_file(int fd, FileIdentity& identity) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  identity = detail::identity_from(status);
  return 0;
}
inline int identity_of_path(const char* path, FileIdentity& identity) {
  struct stat status;
  if (::stat(path, &status) != 0) return -1;
  identity = detail::identity_from(status);
  return 0;
}
// The file a chain of links ends at, with every link on the way resolved.
inline std::optional<std::string> link_destination(const char* path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}
// Like WRITE_PROBE_FLAGS, but a link is followed, as far as the kernel's
// rules for links (fs.protected_symlinks) let it.
inline constexpr int WRITE_FOLLOWING_PROBE_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC;
// The longest file name the directory takes.
inline size_t longest_name_in(const char* directory) {
  const long limit = ::pathconf(directory, _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}
#endif

}  // namespace platform
