#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include "base/platform_file.h"
#include "base/platform_path.h"
#include "base/text.h"
#include "cli/diagnostics.h"

namespace {

constexpr int32_t READ_CHUNK = 16384;
constexpr size_t COPY_BLOCK = 4096;
constexpr size_t TEMPLATE_AREA = 1024;

// Owns a file descriptor; keeps the errno of a failure across the close.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      platform::close_file(fd_);
      errno = saved;
    }
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int close() {
    const int result = platform::close_file(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const auto written = platform::write_file(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool copy_contents(int source, int target) {
  char block[COPY_BLOCK];
  for (;;) {
    const auto count = platform::read_file(source, block, sizeof block);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (count == 0) return true;
    if (!write_all(target, block, static_cast<size_t>(count))) return false;
  }
}

// Removes a partly written target, keeping the errno of the original failure.
// The descriptor is closed first: Windows does not remove a file that is open.
int discard_target(Descriptor& file, const char* target) {
  const int saved = errno;
  if (file.valid()) file.close();
  platform::unlink_path(target);
  errno = saved;
  return -1;
}

std::string temporary_name_for(const char* path) {
  std::random_device random;
  return format_text("%s.tmp-%08x", path, static_cast<unsigned>(random()));
}

[[noreturn]] void fail_write(const char* path) {
  exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write file: %s (%s)", path, std::strerror(errno));
}

}  // namespace

ByteBufferPtr file_read(const char* path) {
  Descriptor file(platform::open_file(path, platform::READ_FLAGS));
  if (!file.valid()) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s (%s)", path, std::strerror(errno));
  }
  int64_t size = 0;
  if (platform::file_size(file.get(), size) != 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to stat file %s (%s)", path, std::strerror(errno));
  }
  if (size >= 0x7FFFFFFF) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Unable to read file %s (File too large, the limit is 2 GiB)", path);
  }
  const auto length = static_cast<int32_t>(size);
  ByteBufferPtr buffer = buffer_create(length + 1);
  for (int32_t done = 0; done < length;) {
    const int32_t want = length - done < READ_CHUNK ? length - done : READ_CHUNK;
    const auto count = platform::read_file(file.get(), buffer->cursor, static_cast<size_t>(want));
    if (count <= 0) {
      if (count == 0) errno = EIO;
      exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s: %s", path, std::strerror(errno));
    }
    buffer->cursor += count;
    done += static_cast<int32_t>(count);
  }
  *buffer->cursor = '\0';
  return buffer;
}

int32_t file_write(const ByteBuffer& buffer, const char* path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) fail_write(path);
  const auto length = static_cast<size_t>(buffer.text_length());
  if (std::fwrite(buffer.data, 1, length, file.get()) != length) fail_write(path);
  if (std::fclose(file.release()) != 0) fail_write(path);
  return buffer.text_length();
}

int32_t file_write_replace(const ByteBuffer& buffer, const char* path) {
  // A link stays a link and an existing file keeps its permissions: the new
  // contents replace the file the path leads to.
  const std::string target = platform::resolve_existing(path);
  unsigned existing_mode = 0;
  const bool exists = platform::permission_bits(target.c_str(), existing_mode);
  const std::string temporary = temporary_name_for(target.c_str());
  Descriptor file(platform::open_file(
      temporary.c_str(), platform::CREATE_EXCLUSIVE_FLAGS,
      exists ? platform::private_permissions() : platform::default_permissions()));
  // A directory that takes no new files can still hold a writable file.
  if (!file.valid()) return file_write(buffer, path);
  const auto length = static_cast<size_t>(buffer.text_length());
  if ((exists && platform::set_permissions(file.get(), existing_mode) != 0) ||
      !write_all(file.get(), buffer.data, length) || platform::sync_file(file.get()) != 0 ||
      file.close() != 0 || platform::replace_path(temporary.c_str(), target.c_str()) != 0) {
    discard_target(file, temporary.c_str());
    fail_write(path);
  }
  platform::sync_directory_of(target.c_str());
  return buffer.text_length();
}

int file_copy(const char* source, const char* target) {
  Descriptor input(platform::open_file(source, platform::READ_FLAGS));
  if (!input.valid()) return -1;
  Descriptor output(platform::open_file(target, platform::CREATE_EXCLUSIVE_FLAGS,
                                        platform::create_permissions()));
  if (!output.valid()) return -1;
  if (!copy_contents(input.get(), output.get()) || platform::sync_file(output.get()) != 0 ||
      output.close() != 0) {
    return discard_target(output, target);
  }
  platform::sync_directory_of(target);
  return 0;
}

bool file_is_same(const char* a, const char* b) { return platform::same_file(a, b); }

int file_delete(const char* path) { return platform::unlink_path(path) == 0 ? 0 : -1; }

bool file_is_regular(const char* path) {
  unsigned mode = 0;
  return platform::path_mode(path, mode) == 0 && platform::mode_is_regular(mode);
}

bool file_is_directory(const char* path) {
  unsigned mode = 0;
  return platform::path_mode(path, mode) == 0 && platform::mode_is_directory(mode);
}

bool file_is_readable(const char* path) { return platform::access_path(path, 4) == 0; }

bool file_is_writable(const char* path) { return platform::access_path(path, 2) == 0; }

const char* path_base_name(const char* path) {
  const char* last = std::strrchr(path, PATH_SEPARATOR);
  return last == nullptr ? path : last + 1;
}

std::string path_join(const char* directory, const char* name) {
  return format_text("%s%c%s", directory, PATH_SEPARATOR, name);
}

std::optional<std::string> file_name_from_template(const char* source_name,
                                                   const char* name_template, TemplateMode mode) {
  if (std::strchr(name_template, '%') == nullptr) return std::string(name_template);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char expanded[TEMPLATE_AREA];
  const size_t length = std::strftime(expanded, sizeof expanded, name_template, &local);
  if (length == 0) return std::nullopt;
  std::string name(expanded, length);
  for (char& c : name) {
    const bool separator = c == '\\' || c == '/';
    if (c == '\n' || c == '"' || c == '\'' || (mode == TemplateMode::name_mode && separator)) {
      c = '_';
    }
  }
  if (mode == TemplateMode::path_mode) return name;
  return text_replace_all(name.c_str(), "%f", source_name);
}
