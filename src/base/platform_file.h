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
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
using io_size = int;
inline constexpr int READ_FLAGS = _O_RDONLY | _O_BINARY;
inline constexpr int CREATE_EXCLUSIVE_FLAGS = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
inline int open_file(const char* path, int flags, int mode = 0) { return _open(path, flags, mode); }
inline io_size read_file(int fd, void* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(size));
}
inline io_size write_file(int fd, const void* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
inline int close_file(int fd) { return _close(fd); }
inline int sync_file(int fd) { return _commit(fd); }
inline int file_size(int fd, int64_t& size) {
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0) return -1;
  size = status.st_size;
  return 0;
}
inline int path_mode(const char* path, unsigned& mode) {
  struct _stat64 status;
  if (_stat64(path, &status) != 0) return -1;
  mode = status.st_mode;
  return 0;
}
inline bool mode_is_regular(unsigned mode) { return (mode & _S_IFMT) == _S_IFREG; }
inline bool mode_is_directory(unsigned mode) { return (mode & _S_IFMT) == _S_IFDIR; }
inline int access_path(const char* path, int mode) { return _access(path, mode); }
inline int unlink_path(const char* path) { return _unlink(path); }
inline int replace_path(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  errno = EACCES;
  return -1;
}
inline int create_permissions() { return _S_IREAD | _S_IWRITE; }
inline int default_permissions() { return _S_IREAD | _S_IWRITE; }
inline int private_permissions() { return _S_IREAD | _S_IWRITE; }
inline std::string resolve_existing(const char* path) { return path; }
inline bool permission_bits(const char* /*path*/, unsigned& /*mode*/) { return false; }
inline int set_permissions(int /*fd*/, unsigned /*mode*/) { return 0; }
// MoveFileEx with MOVEFILE_WRITE_THROUGH and _commit already reach the disk.
inline void sync_directory_of(const char* /*path*/) {}
inline bool same_file(const char* a, const char* b) {
  char full_a[_MAX_PATH], full_b[_MAX_PATH];
  return _fullpath(full_a, a, _MAX_PATH) != nullptr && _fullpath(full_b, b, _MAX_PATH) != nullptr &&
         _stricmp(full_a, full_b) == 0;
}
#else
using io_size = ssize_t;
inline constexpr int READ_FLAGS = O_RDONLY;
inline constexpr int CREATE_EXCLUSIVE_FLAGS = O_WRONLY | O_CREAT | O_EXCL;
inline int open_file(const char* path, int flags, int mode = 0) {
  return ::open(path, flags, mode);
}
inline io_size read_file(int fd, void* data, size_t size) { return ::read(fd, data, size); }
inline io_size write_file(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
inline int close_file(int fd) { return ::close(fd); }
inline int sync_file(int fd) { return ::fsync(fd); }
inline int file_size(int fd, int64_t& size) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  size = status.st_size;
  return 0;
}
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
// The file a path names, through symbolic links; the path itself when it
// names nothing yet.
inline std::string resolve_existing(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string(path);
}
// The permission bits of an existing regular file.
inline bool permission_bits(const char* path, unsigned& mode) {
  struct stat status;
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  mode = status.st_mode & 07777;
  return true;
}
inline int set_permissions(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode));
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
#endif

}  // namespace platform
