// The few file calls whose names and flags differ between POSIX and Windows;
// the build compiles one of platform_file_posix.cpp and
// platform_file_windows.cpp. Every function returns what the POSIX call
// returns (-1 and errno on failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/file_identity.h"

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace platform {

enum class PathKind { missing, regular, link, other };

struct FileOwnership {
  unsigned mode;  // permission bits
  bool regular;
  unsigned uid;
  unsigned gid;
};

// What a read or a write returns: the system call's own type.
#if defined(_WIN32)
using io_size = int;
#else
using io_size = ssize_t;
#endif

// The flags of open_file for reading a file.
extern const int READ_FLAGS;
// Opening for writing without truncating asks the system whether the file may
// be written, with every rule it applies. On POSIX a link or FIFO that took
// the file's place meanwhile is not followed or waited on.
extern const int WRITE_PROBE_FLAGS;
// Like WRITE_PROBE_FLAGS, but a link is followed, as far as the kernel's
// rules for links (fs.protected_symlinks) let it.
extern const int WRITE_FOLLOWING_PROBE_FLAGS;

int open_file(const char* path, int flags, int mode = 0);
// A C stream on `path`, opened with fopen's `mode` ("rb", "wb").
std::FILE* open_stream(const char* path, const char* mode);
// Creates `path`, which must not exist, for writing. On Windows the file may
// be deleted while it is open: the console event handler, which runs while
// the main thread still writes, must be able to remove it.
int create_new_file(const char* path, int permissions);
io_size read_file(int fd, void* data, size_t size);
io_size write_file(int fd, const void* data, size_t size);
int close_file(int fd);
// Opens `path` for append_file, created if missing; on POSIX with mode 0640
// (less the umask), so that the group that watches the jobs may read it, and
// a FIFO without a reader is not waited for.
int open_append_file(const char* path);
// Writes the bytes as one piece at the end of the file, whoever else appends
// to it.
io_size append_file(int fd, const void* data, size_t size);
int64_t seek_file(int fd, int64_t offset);
int sync_file(int fd);
// Starts writing the range to storage without waiting for it, so that the
// sync at the end of a large file finds most of it written already; nothing
// where the system has no such call.
void start_writeback(int fd, int64_t offset, int64_t length);

int path_mode(const char* path, unsigned& mode);
bool mode_is_regular(unsigned mode);
bool mode_is_directory(unsigned mode);
int access_path(const char* path, int mode);
int unlink_path(const char* path);
int replace_path(const char* from, const char* to);
int create_permissions();
// Left to the umask, as for any file a program creates.
int default_permissions();
int private_permissions();
// What the path itself names: a final symbolic link is not followed.
int path_kind(const char* path, PathKind& kind);

int ownership_of(int fd, FileOwnership& ownership);
// Gives a new file the owner, group and permissions of the file it replaces.
bool take_ownership(int fd, const FileOwnership& ownership);

// A new or renamed directory entry is durable only once its directory is
// synced, where the system needs that.
void sync_directory_of(const char* path);

// Whether the two names lead to the same file, whatever their spelling.
bool same_file(const char* a, const char* b);
int identity_of_file(int fd, FileIdentity& identity);
int identity_of_path(const char* path, FileIdentity& identity);
// The file a chain of links ends at, with every link on the way resolved.
std::optional<std::string> link_destination(const char* path);
// The longest file name the directory takes.
size_t longest_name_in(const char* directory);

}  // namespace platform
