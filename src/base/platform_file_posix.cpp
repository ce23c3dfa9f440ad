// The file calls on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/platform_file.h"

namespace platform {

namespace {

// Wraps the system calls thinly: the simplest functions pass their arguments straight on and
// return the call's result, with errno telling the cause of a failure. Functions that fill a
// reference parameter return 0 on success; on -1 they leave it untouched. Identities from a
// descriptor and from a path go through one conversion, so the two can be compared. Their time is
// in nanoseconds: 2 s and 5 ns become 2000000005. No state is kept between calls.
FileIdentity identity_from(const struct stat& status) {
  return FileIdentity{
      static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
      static_cast<int64_t>(status.st_size),
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

}  // namespace

extern const int READ_FLAGS = O_RDONLY;
// O_NOFOLLOW makes the open fail when the last name is a symbolic link, and O_NONBLOCK makes a
// FIFO without a reader fail instead of waiting. Without O_CREAT and O_TRUNC a probe neither
// creates nor empties a file.
extern const int WRITE_PROBE_FLAGS = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
extern const int WRITE_FOLLOWING_PROBE_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC;

int open_file(const char* path, int flags, int mode) { return ::open(path, flags, mode); }

std::FILE* open_stream(const char* path, const char* mode) { return std::fopen(path, mode); }

int create_new_file(const char* path, int permissions) {
  // O_EXCL makes an existing name fail with EEXIST, even a dangling link, so a returned descriptor
  // belongs to a file this call created.
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL, permissions);
}

io_size read_file(int fd, void* data, size_t size) { return ::read(fd, data, size); }

// May write fewer bytes than asked; the caller has to continue with the rest.
io_size write_file(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int close_file(int fd) { return ::close(fd); }

// Each write lands at the end of the file at that moment, whoever else writes it.
int open_append_file(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0640);
}

// O_APPEND finds the end and writes there in one step.
io_size append_file(int fd, const void* data, size_t size) { return write_file(fd, data, size); }

int64_t seek_file(int fd, int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }

int sync_file(int fd) { return ::fsync(fd); }

#if defined(__linux__)
// Starts the writing of dirty pages but does not wait for it to finish, so it cannot stand in for
// sync_file.
void start_writeback(int fd, int64_t offset, int64_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}
#else
void start_writeback(int /*fd*/, int64_t /*offset*/, int64_t /*length*/) {}
#endif

int path_mode(const char* path, unsigned& mode) {
  struct stat status;
  if (::stat(path, &status) != 0) return -1;
  mode = status.st_mode;
  return 0;
}

// Needs the type bits that path_mode keeps; the mode in FileOwnership has lost them.
bool mode_is_regular(unsigned mode) { return S_ISREG(mode); }

bool mode_is_directory(unsigned mode) { return S_ISDIR(mode); }

int access_path(const char* path, int mode) { return ::access(path, mode); }

int unlink_path(const char* path) { return ::unlink(path); }

int replace_path(const char* from, const char* to) { return ::rename(from, to); }

int create_permissions() { return 0640; }

int default_permissions() { return 0666; }

int private_permissions() { return 0600; }

int path_kind(const char* path, PathKind& kind) {
  struct stat status;
  if (::lstat(path, &status) != 0) {
    // lstat does not follow the last link, so a dangling link is a link, not missing. Errors other
    // than ENOENT leave the kind unknown.
    if (errno != ENOENT) return -1;
    kind = PathKind::missing;
    return 0;
  }
  kind = S_ISREG(status.st_mode)   ? PathKind::regular
         : S_ISLNK(status.st_mode) ? PathKind::link
                                   : PathKind::other;
  return 0;
}

int ownership_of(int fd, FileOwnership& ownership) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  // The mask drops the type bits: 0100644 gives mode 0644 and regular true.
  ownership =
      FileOwnership{static_cast<unsigned>(status.st_mode & 07777), S_ISREG(status.st_mode),
                    static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid)};
  return 0;
}

// The owner goes first: a change of owner clears set-user-ID bits.
bool take_ownership(int fd, const FileOwnership& ownership) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  // Skipped when the owner and group already match, so no right to change them is needed then.
  if ((status.st_uid != ownership.uid || status.st_gid != ownership.gid) &&
      ::fchown(fd, static_cast<uid_t>(ownership.uid), static_cast<gid_t>(ownership.gid)) != 0) {
    return false;
  }
  return ::fchmod(fd, static_cast<mode_t>(ownership.mode)) == 0;
}

// Filesystems that cannot sync a directory are left as they are.
void sync_directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // "out/x.xml" gives "out", "x.xml" gives "."; "/x.xml" keeps one character, since the root would
  // otherwise become an empty name.
  const std::string directory =
      slash == nullptr ? "." : std::string(path, slash == path ? 1 : slash - path);
  const int fd = ::open(directory.c_str(), O_RDONLY);
  if (fd < 0) return;
  const int saved = errno;
  ::fsync(fd);
  ::close(fd);
  errno = saved;
}

bool same_file(const char* a, const char* b) {
  struct stat first, second;
  // Inode numbers are unique only within one device, so both must match. If either path cannot be
  // read, the answer is false.
  return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

int identity_of_file(int fd, FileIdentity& identity) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  identity = identity_from(status);
  return 0;
}

int identity_of_path(const char* path, FileIdentity& identity) {
  struct stat status;
  if (::stat(path, &status) != 0) return -1;
  identity = identity_from(status);
  return 0;
}

std::optional<std::string> link_destination(const char* path) {
  // With a null buffer realpath allocates the result with malloc, so it must go back through free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

size_t longest_name_in(const char* directory) {
  const long limit = ::pathconf(directory, _PC_NAME_MAX);
  // pathconf returns -1 both for an error and for no fixed limit; either falls back to NAME_MAX.
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

}  // namespace platform
