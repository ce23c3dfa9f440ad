// Preloaded into the program under test to make one chosen file call fail or
// to deliver a signal around it. Set by the environment:
//   QDM_FAULT_CALL   open, read, write, fsync, rename, unlink, close or BIO_new
//   QDM_FAULT_MATCH  text the call's path must contain (for the calls on a
//                    descriptor: the path the descriptor was opened as; for
//                    BIO_new: "base64" for the Base64 filter)
//   QDM_FAULT_SKIP   number of matching calls to let through first (default 0)
//   QDM_FAULT_ERRNO  fail the call with this errno, without making it
//   QDM_FAULT_SIGNAL send this signal to the process instead
//   QDM_FAULT_WHEN   "before" (default) or "after" the real call, for signals
//   QDM_FAULT_TRUNCATE  for read: cut the file to this size, then read
//   QDM_FAULT_APPEND    for read: add this many bytes to the file, then read
//   QDM_FAULT_REPLACE   for read: rename the file to PATH.replaced, write this
//                       text as a new file at its path, then read
// Only one call is hit.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int skipped = 0;
bool done = false;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

bool is_chosen(const char* call, const char* path, const char* other_path = nullptr) {
  if (done || std::strcmp(setting("QDM_FAULT_CALL"), call) != 0) return false;
  const char* match = setting("QDM_FAULT_MATCH");
  const bool matches = (path != nullptr && std::strstr(path, match) != nullptr) ||
                       (other_path != nullptr && std::strstr(other_path, match) != nullptr);
  if (!matches) return false;
  if (skipped < std::atoi(setting("QDM_FAULT_SKIP"))) {
    ++skipped;
    return false;
  }
  done = true;
  return true;
}

bool path_of_descriptor(int fd, char* path, size_t room) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, room - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return true;
}

bool is_chosen_descriptor(const char* call, int fd) {
  char path[4096];
  return path_of_descriptor(fd, path, sizeof path) && is_chosen(call, path);
}

bool write_text(const char* path, const char* mode, const char* text, size_t length) {
  std::FILE* file = std::fopen(path, mode);
  if (file == nullptr) return false;
  const bool written = std::fwrite(text, 1, length, file) == length;
  return std::fclose(file) == 0 && written;
}

bool append_bytes(const char* path, long long count) {
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return false;
  bool written = true;
  for (long long i = 0; i < count; ++i) written = written && std::fputc('x', file) != EOF;
  return std::fclose(file) == 0 && written;
}

bool replace_file(const char* path, const char* text) {
  char aside[4096 + 16];
  std::snprintf(aside, sizeof aside, "%s.replaced", path);
  return rename(path, aside) == 0 && write_text(path, "wb", text, std::strlen(text));
}

// Applies the QDM_FAULT_TRUNCATE, _APPEND or _REPLACE change, by the path
// (the program reads through a read-only descriptor); false when it could
// not be made.
bool change_file(int fd) {
  const char* truncated = setting("QDM_FAULT_TRUNCATE");
  const char* appended = setting("QDM_FAULT_APPEND");
  const char* replacement = std::getenv("QDM_FAULT_REPLACE");
  char path[4096];
  if (!path_of_descriptor(fd, path, sizeof path)) return false;
  if (*truncated != '\0') return truncate(path, std::atoll(truncated)) == 0;
  if (*appended != '\0') return append_bytes(path, std::atoll(appended));
  return replacement == nullptr || replace_file(path, replacement);
}

bool changes_file() {
  return *setting("QDM_FAULT_TRUNCATE") != '\0' || *setting("QDM_FAULT_APPEND") != '\0' ||
         std::getenv("QDM_FAULT_REPLACE") != nullptr;
}

bool signal_after() { return std::strcmp(setting("QDM_FAULT_WHEN"), "after") == 0; }

// Applies the fault before the call; true when the call must fail instead.
bool fault_before() {
  if (*setting("QDM_FAULT_ERRNO") != '\0') {
    errno = std::atoi(setting("QDM_FAULT_ERRNO"));
    return true;
  }
  if (!signal_after()) kill(getpid(), std::atoi(setting("QDM_FAULT_SIGNAL")));
  return false;
}

template <typename Result>
Result fault_after(Result result) {
  if (*setting("QDM_FAULT_SIGNAL") != '\0' && signal_after()) {
    const int saved = errno;
    kill(getpid(), std::atoi(setting("QDM_FAULT_SIGNAL")));
    errno = saved;
  }
  return result;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int open_with(const char* name, const char* path, int flags, mode_t mode) {
  static auto real = next<int (*)(const char*, int, ...)>(name);
  if (!is_chosen("open", path)) return real(path, flags, mode);
  if (fault_before()) return -1;
  return fault_after(real(path, flags, mode));
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_with("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return open_with("open64", path, flags, mode);
}

ssize_t read(int fd, void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  // Every read of the process passes here: look at the descriptor only when
  // reads are the ones to hit.
  if (std::strcmp(setting("QDM_FAULT_CALL"), "read") != 0 || !is_chosen_descriptor("read", fd)) {
    return real(fd, data, size);
  }
  if (changes_file()) {
    if (!change_file(fd)) return -1;
    return real(fd, data, size);
  }
  if (fault_before()) return -1;
  return fault_after(real(fd, data, size));
}

ssize_t write(int fd, const void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (!is_chosen_descriptor("write", fd)) return real(fd, data, size);
  if (fault_before()) return -1;
  return fault_after(real(fd, data, size));
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  if (!is_chosen_descriptor("fsync", fd)) return real(fd);
  if (fault_before()) return -1;
  return fault_after(real(fd));
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  if (!is_chosen_descriptor("close", fd)) return real(fd);
  if (fault_before()) {
    real(fd);
    return -1;
  }
  return fault_after(real(fd));
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  if (!is_chosen("rename", from, to)) return real(from, to);
  if (fault_before()) return -1;
  return fault_after(real(from, to));
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  if (!is_chosen("unlink", path)) return real(path);
  if (fault_before()) return -1;
  return fault_after(real(path));
}

// Declared without OpenSSL's headers: the shim needs only the two addresses.
void* BIO_new(const void* method) {
  static auto real = next<void* (*)(const void*)>("BIO_new");
  static auto base64_method = next<const void* (*)()>("BIO_f_base64");
  const bool is_filter = base64_method != nullptr && method == base64_method();
  if (!is_chosen("BIO_new", is_filter ? "base64" : "")) return real(method);
  if (fault_before()) return nullptr;
  return fault_after(real(method));
}

}  // extern "C"
