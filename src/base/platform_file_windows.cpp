// The file calls on Windows: wide calls on the "\\?\" form of the full path,
// with the errno the C runtime would set.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/platform_file.h"

// Brings <windows.h> (without the API's min and max macros).
#include "base/platform_path.h"
#include "base/platform_wide.h"

namespace platform {

namespace {

// The name for the system's wide calls; with none, errno says the name is
// invalid, as the system says for a name it cannot take.
std::optional<std::wstring> system_path_or_error(const char* path) {
  std::optional<std::wstring> wide = system_path(path);
  if (!wide) errno = EINVAL;
  return wide;
}

// The errno _open would set for the errors of creating a file.
int errno_of_create_error(DWORD error) {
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

// A descriptor over a handle that CreateFileW opens; errno on failure.
int open_handle(const char* path, DWORD access, DWORD disposition, DWORD attributes) {
  const std::optional<std::wstring> wide = system_path_or_error(path);
  if (!wide) return -1;
  HANDLE handle =
      CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of_create_error(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// The C runtime's stat finds no folder named with a separator at its end
// ("C:\\archive\\", ".\\"), except a drive's root; the folder is the same without.
std::string without_trailing_separators(const char* path) {
  std::string trimmed = path;
  const size_t root = drive_prefix_length(path) + 1;
  while (trimmed.size() > root && is_path_separator(trimmed.back())) trimmed.pop_back();
  return trimmed;
}

// The C runtime's stat with the "\\?\" form finds no drive's root, so the
// type of a file or folder comes from its attributes; a device's from stat.
int path_mode_of(const std::wstring& path, unsigned& mode) {
  if (path.starts_with(L"\\\\.\\")) {
    struct _stat64 status;
    if (_wstat64(path.c_str(), &status) != 0) return -1;
    mode = status.st_mode;
    return 0;
  }
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
    const DWORD error = GetLastError();
    errno = error == ERROR_INVALID_NAME ? ENOENT : errno_of_create_error(error);
    return -1;
  }
  const bool directory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  mode = (directory ? _S_IFDIR : _S_IFREG) | _S_IREAD;
  return 0;
}

// Opened for its attributes only, sharing everything, so that a file another
// program holds open still answers; directories need the backup flag.
bool identity_of(const char* path, BY_HANDLE_FILE_INFORMATION& identity) {
  const std::optional<std::wstring> wide = system_path(path);
  if (!wide) return false;
  HANDLE raw = CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return false;
  const FileHandle file(raw);
  return GetFileInformationByHandle(file.get(), &identity) != 0;
}

uint64_t joined(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& information) {
  const FILETIME& written = information.ftLastWriteTime;
  return FileIdentity{
      information.dwVolumeSerialNumber,
      joined(information.nFileIndexHigh, information.nFileIndexLow),
      static_cast<int64_t>(joined(information.nFileSizeHigh, information.nFileSizeLow)),
      static_cast<int64_t>(joined(written.dwHighDateTime, written.dwLowDateTime))};
}

}  // namespace

extern const int READ_FLAGS = _O_RDONLY | _O_BINARY;
extern const int WRITE_PROBE_FLAGS = _O_WRONLY | _O_BINARY;
extern const int WRITE_FOLLOWING_PROBE_FLAGS = _O_WRONLY | _O_BINARY;

int open_file(const char* path, int flags, int mode) {
  const std::optional<std::wstring> wide = system_path_or_error(path);
  return wide ? _wopen(wide->c_str(), flags, mode) : -1;
}

std::FILE* open_stream(const char* path, const char* mode) {
  const std::optional<std::wstring> wide = system_path_or_error(path);
  const std::optional<std::wstring> wide_mode = to_wide(mode);
  return wide && wide_mode ? _wfopen(wide->c_str(), wide_mode->c_str()) : nullptr;
}

// Unlike _open, CreateFileW lets the file be deleted while it is open.
int create_new_file(const char* path, int permissions) {
  const DWORD attributes =
      (permissions & _S_IWRITE) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return open_handle(path, GENERIC_WRITE, CREATE_NEW, attributes);
}

io_size read_file(int fd, void* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(size));
}

io_size write_file(int fd, const void* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}

int close_file(int fd) { return _close(fd); }

int open_append_file(const char* path) {
  return open_handle(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

// Neither the C runtime's _O_APPEND (a seek, then the write) nor an
// append-only handle under Wine keeps another process from writing between
// finding the end and writing there, so every appending run takes a lock on
// one byte that no file reaches first.
io_size append_file(int fd, const void* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED lock_place = platform::lock_place(LockByte::append);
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

int64_t seek_file(int fd, int64_t offset) { return _lseeki64(fd, offset, SEEK_SET); }

int sync_file(int fd) { return _commit(fd); }

void start_writeback(int /*fd*/, int64_t /*offset*/, int64_t /*length*/) {}

int path_mode(const char* path, unsigned& mode) {
  const std::optional<std::wstring> wide =
      system_path_or_error(without_trailing_separators(path).c_str());
  return wide ? path_mode_of(*wide, mode) : -1;
}

bool mode_is_regular(unsigned mode) { return (mode & _S_IFMT) == _S_IFREG; }

bool mode_is_directory(unsigned mode) { return (mode & _S_IFMT) == _S_IFDIR; }

int access_path(const char* path, int mode) {
  const std::optional<std::wstring> wide =
      system_path_or_error(without_trailing_separators(path).c_str());
  return wide ? _waccess(wide->c_str(), mode) : -1;
}

int unlink_path(const char* path) {
  const std::optional<std::wstring> wide = system_path_or_error(path);
  return wide ? _wunlink(wide->c_str()) : -1;
}

int replace_path(const char* from, const char* to) {
  const std::optional<std::wstring> wide_from = system_path_or_error(from);
  const std::optional<std::wstring> wide_to = system_path_or_error(to);
  if (!wide_from || !wide_to) return -1;
  if (MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  errno = EACCES;
  return -1;
}

int create_permissions() { return _S_IREAD | _S_IWRITE; }

int default_permissions() { return _S_IREAD | _S_IWRITE; }

int private_permissions() { return _S_IREAD | _S_IWRITE; }

// The system follows links itself, so a path is never reported as one.
int path_kind(const char* path, PathKind& kind) {
  const std::optional<std::wstring> wide = system_path_or_error(path);
  unsigned mode = 0;
  if (!wide) return -1;
  if (path_mode_of(*wide, mode) != 0) {
    if (errno != ENOENT) return -1;
    kind = PathKind::missing;
    return 0;
  }
  kind = (mode & _S_IFMT) == _S_IFREG ? PathKind::regular : PathKind::other;
  return 0;
}

int ownership_of(int fd, FileOwnership& ownership) {
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0) return -1;
  ownership = FileOwnership{static_cast<unsigned>(status.st_mode),
                            (status.st_mode & _S_IFMT) == _S_IFREG, 0, 0};
  return 0;
}

bool take_ownership(int /*fd*/, const FileOwnership& /*ownership*/) { return true; }

// MoveFileEx with MOVEFILE_WRITE_THROUGH and _commit already reach the disk.
void sync_directory_of(const char* /*path*/) {}

// Path strings cannot tell: a short 8.3 name, a mapped drive, a UNC path or a
// hard link all name the same file differently. The volume and the file's
// index on it can.
bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identity_of(a, first) && identity_of(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

int identity_of_file(int fd, FileIdentity& identity) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
    errno = EBADF;
    return -1;
  }
  identity = identity_from(information);
  return 0;
}

int identity_of_path(const char* path, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!identity_of(path, information)) {
    errno = ENOENT;
    return -1;
  }
  identity = identity_from(information);
  return 0;
}

// The system follows links itself and path_kind never reports one.
std::optional<std::string> link_destination(const char* path) { return std::string(path); }

size_t longest_name_in(const char* /*directory*/) { return 255; }

}  // namespace platform
