#include "base/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <utility>

#include "base/diagnostics.h"
#include "base/platform_file.h"
#include "base/platform_memory.h"
#include "base/platform_path.h"
#include "base/text.h"

namespace {

// Reads of a file that is sent piece by piece: large enough that the calls
// cost nothing next to the encoding.
constexpr int64_t READ_CHUNK_LARGE = 1 << 20;
constexpr size_t COPY_BLOCK = 4096;
constexpr size_t TEMPLATE_AREA = 1024;
// What TemporaryFile::beside puts after the target's name.
constexpr const char* TEMPORARY_SUFFIX = ".tmp-%08x";
constexpr size_t TEMPORARY_SUFFIX_LENGTH = 13;  // ".tmp-" and eight hex digits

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

// Files this process is writing and would leave incomplete if a signal ended
// it. The signal handler reads the table, so it is fixed in size and written
// only while the signals are held back.
constexpr size_t TEMPORARY_SLOTS = 4;
constexpr size_t TEMPORARY_PATH_ROOM = 4096;
struct TemporarySlot {
  volatile std::sig_atomic_t active;
  char path[TEMPORARY_PATH_ROOM];
};
TemporarySlot temporary_slots[TEMPORARY_SLOTS];

// Async-signal-safe: unlink only.
void remove_temporaries() {
  for (TemporarySlot& slot : temporary_slots) {
    if (slot.active) platform::unlink_path(slot.path);
  }
}

// `target`, its name cut short where the temporary suffix would make it longer
// than its directory takes; a cut never splits a UTF-8 sequence.
std::string temporary_stem(const char* target) {
  const char* name = path_base_name(target);
  const size_t directory_length = static_cast<size_t>(name - target);
  const std::string directory = directory_length == 0 ? "." : std::string(target, directory_length);
  const size_t limit = platform::longest_name_in(directory.c_str());
  size_t kept = std::strlen(name);
  if (kept + TEMPORARY_SUFFIX_LENGTH <= limit) return target;
  kept = limit > TEMPORARY_SUFFIX_LENGTH ? limit - TEMPORARY_SUFFIX_LENGTH : 1;
  while (kept > 1 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  return std::string(target, directory_length + kept);
}

// A file created anew by this process that is removed again unless it is
// kept or renamed into place: on every failure, on a run end that unwinds
// past it, and when SIGINT, SIGTERM or SIGHUP end the process.
class TemporaryFile {
 public:
  // Creates `path` exclusively.
  TemporaryFile(std::string path, int permissions) : path_(std::move(path)) {
    const platform::InterruptHold hold;
    fd_ = platform::create_new_file(path_.c_str(), permissions);
    if (fd_ < 0) {
      open_error_ = errno;
      return;
    }
    owned_ = true;
    register_path();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // A new file beside `target`, under a name no other file has.
  static std::unique_ptr<TemporaryFile> beside(const char* target, int permissions) {
    const std::string stem = temporary_stem(target);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      auto file = std::make_unique<TemporaryFile>(
          stem + format_text(TEMPORARY_SUFFIX, static_cast<unsigned>(random())), permissions);
      if (file->valid() || file->open_error_ != EEXIST || attempt == 9) {
        errno = file->open_error_;
        return file;
      }
    }
  }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int close() {
    const int result = platform::close_file(fd_);
    fd_ = -1;
    return result;
  }
  // The file is complete: it stays under its own name.
  void keep() { disown(); }
  int rename_over(const char* target) {
    const int result = platform::replace_path(path_.c_str(), target);
    if (result == 0) disown();
    return result;
  }
  // Closes (first: Windows does not remove a file that is open) and removes
  // the file, keeping the errno of the failure that led here.
  void discard() {
    const int saved = errno;
    if (fd_ >= 0) close();
    if (owned_) {
      platform::unlink_path(path_.c_str());
      disown();
    }
    errno = saved;
  }

 private:
  void register_path() {
    if (path_.size() >= TEMPORARY_PATH_ROOM) return;
    for (TemporarySlot& slot : temporary_slots) {
      if (slot.active) continue;
      std::memcpy(slot.path, path_.c_str(), path_.size() + 1);
      slot.active = 1;
      slot_ = &slot;
      return;
    }
  }
  void disown() {
    owned_ = false;
    if (slot_ == nullptr) return;
    const platform::InterruptHold hold;
    slot_->active = 0;
    slot_ = nullptr;
  }

  std::string path_;
  int fd_ = -1;
  int open_error_ = 0;
  bool owned_ = false;
  TemporarySlot* slot_ = nullptr;
};

[[noreturn]] void fail_write(const char* path) {
  exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write file: %s (%s)", path, std::strerror(errno));
}

// Errors of creating a file beside the target after which writing into the
// target itself may still work. A name is cut to fit its directory, so a name
// too long is left only for a whole path longer than the system takes.
bool directory_refuses_new_files(int error) {
  return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

// The ownership of the regular file at `path`; fails the run where the
// file may not be written. False when the path turned out not to name a
// regular file after all.
bool writable_regular_file(const char* path, platform::FileOwnership& ownership) {
  Descriptor probe(platform::open_file(path, platform::WRITE_PROBE_FLAGS));
  if (!probe.valid()) {
    if (errno == ELOOP || errno == ENXIO) return false;
    fail_write(path);
  }
  if (platform::ownership_of(probe.get(), ownership) != 0) fail_write(path);
  return ownership.regular;
}

bool same_file(int fd, const char* path) {
  FileIdentity opened;
  FileIdentity named;
  return platform::identity_of_file(fd, opened) == 0 &&
         platform::identity_of_path(path, named) == 0 && opened.device == named.device &&
         opened.index == named.index;
}

// The regular file at the end of the link `path`, found only where the kernel
// lets this process follow the link and write the file: replacing the file
// there keeps the link a link. False for a link to nothing or to anything
// else, which is written through.
bool regular_file_behind_link(const char* path, platform::FileOwnership& ownership,
                              std::string& destination) {
  Descriptor probe(platform::open_file(path, platform::WRITE_FOLLOWING_PROBE_FLAGS));
  if (!probe.valid()) {
    if (errno == ENOENT || errno == ENXIO) return false;
    fail_write(path);
  }
  if (platform::ownership_of(probe.get(), ownership) != 0) fail_write(path);
  if (!ownership.regular) return false;
  // The links may change after the probe: only a name that still leads to the
  // probed file is replaced.
  const std::optional<std::string> resolved = platform::link_destination(path);
  if (!resolved || !same_file(probe.get(), resolved->c_str())) return false;
  destination = *resolved;
  return true;
}

// The copy must be on stable storage before a move deletes its source.
int copy_into(const Descriptor& input, TemporaryFile& target) {
  if (!copy_contents(input.get(), target.fd()) || platform::sync_file(target.fd()) != 0 ||
      target.close() != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

FileReader::FileReader(const char* path) : path_(path) {
  fd_ = platform::open_file(path, platform::READ_FLAGS);
  if (fd_ < 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s (%s)", path, std::strerror(errno));
  }
  if (platform::identity_of_file(fd_, identity_) != 0) {
    const int saved = errno;
    platform::close_file(fd_);
    exit_with_error(EXIT_STATUS_USAGE, "Unable to stat file %s (%s)", path, std::strerror(saved));
  }
}

FileReader::~FileReader() {
  if (fd_ >= 0) platform::close_file(fd_);
}

void FileReader::read_exactly(char* into, int64_t length) {
  while (length > 0) {
    const auto want = static_cast<size_t>(length < READ_CHUNK_LARGE ? length : READ_CHUNK_LARGE);
    const auto count = platform::read_file(fd_, into, want);
    if (count == 0) {
      exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s: File changed while it was read",
                      path_.c_str());
    }
    if (count < 0) {
      exit_with_error(EXIT_STATUS_USAGE, "Unable to read file %s: %s", path_.c_str(),
                      std::strerror(errno));
    }
    into += count;
    length -= count;
  }
}

bool FileReader::seek(int64_t offset) { return platform::seek_file(fd_, offset) == offset; }

ByteBufferPtr file_read(const char* path) {
  FileReader file(path);
  return file_read_all(file);
}

ByteBufferPtr file_read_all(FileReader& file) {
  const int64_t length = file.size();
  ByteBufferPtr buffer = buffer_create(length + 1);
  char* const data = buffer_append_space(*buffer, length);
  platform::prepare_for_writing(data, static_cast<size_t>(length));
  file.read_exactly(data, length);
  buffer_finish_text(*buffer);
  return buffer;
}

namespace {

// A new file beside `destination`, which is missing or the regular file
// described by `existing`; none where the directory takes no new file or the
// new file could not carry the old one's owner and group: the data then goes
// in place. Failures name `path`, the output as it was given.
std::unique_ptr<TemporaryFile> temporary_beside(const char* destination, const char* path,
                                                const platform::FileOwnership* existing) {
  auto temporary = TemporaryFile::beside(
      destination, existing ? platform::private_permissions() : platform::default_permissions());
  if (!temporary->valid()) {
    if (directory_refuses_new_files(errno)) return nullptr;
    fail_write(path);
  }
  if (existing && !platform::take_ownership(temporary->fd(), *existing)) return nullptr;
  return temporary;
}

void write_in_place(const char* path, const char* data, size_t size) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path, "wb"), &std::fclose);
  if (!file) fail_write(path);
  if (std::fwrite(data, 1, size, file.get()) != size) fail_write(path);
  if (std::fclose(file.release()) != 0) fail_write(path);
}

}  // namespace

int32_t file_write(const ByteBuffer& buffer, const char* path) {
  write_in_place(path, buffer.data, static_cast<size_t>(buffer.text_length()));
  return buffer.text_length();
}

int32_t file_write_replace(const ByteBuffer& buffer, const char* path) {
  OutputFile output(path);
  output.commit_with(buffer.data, static_cast<size_t>(buffer.text_length()));
  return buffer.text_length();
}

// Pieces arrive as the network delivers them, often a few kilobytes each;
// they reach the file in blocks of this size.
constexpr size_t OUTPUT_BLOCK = 1 << 18;
// A large download goes to storage while it arrives, not all at the commit.
constexpr int64_t WRITEBACK_STEP = 8 << 20;

struct OutputFile::State {
  // The file replaced at the commit: the output path, or the file its links
  // lead to.
  std::string destination;
  std::unique_ptr<TemporaryFile> temporary;
  std::string block;
  // Data for a path written in place: it must not be touched before the data
  // is complete, as a failure could not restore it.
  std::string in_place;
  bool writes_in_place = false;
  int64_t written = 0;            // into the temporary file
  int64_t writeback_started = 0;  // up to here
};

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

// An uncommitted temporary file is removed by its own destructor.
OutputFile::~OutputFile() = default;

void OutputFile::open() {
  state_ = std::make_unique<State>();
  const char* path = path_.c_str();
  platform::PathKind kind = platform::PathKind::missing;
  if (platform::path_kind(path, kind) != 0) fail_write(path);
  state_->destination = path_;
  platform::FileOwnership ownership{};
  // Devices and FIFOs are written into, never replaced: the data is meant for
  // what they lead to. So are links to them or to nothing.
  const bool replaceable =
      kind == platform::PathKind::missing ||
      (kind == platform::PathKind::regular && writable_regular_file(path, ownership)) ||
      (kind == platform::PathKind::link &&
       regular_file_behind_link(path, ownership, state_->destination));
  if (!replaceable) {
    state_->writes_in_place = true;
    return;
  }
  state_->temporary = temporary_beside(state_->destination.c_str(), path,
                                       kind == platform::PathKind::missing ? nullptr : &ownership);
  state_->writes_in_place = !state_->temporary;
}

void OutputFile::write(const char* data, size_t size) {
  if (!state_) open();
  if (state_->writes_in_place) {
    state_->in_place.append(data, size);
    return;
  }
  std::string& block = state_->block;
  if (block.size() + size < OUTPUT_BLOCK) {
    if (block.capacity() < OUTPUT_BLOCK) block.reserve(OUTPUT_BLOCK);
    block.append(data, size);
    return;
  }
  write_block();
  if (size < OUTPUT_BLOCK) {
    block.append(data, size);
  } else {
    write_to_temporary(data, size);
  }
}

void OutputFile::write_block() {
  write_to_temporary(state_->block.data(), state_->block.size());
  state_->block.clear();
}

void OutputFile::write_to_temporary(const char* data, size_t size) {
  if (!write_all(state_->temporary->fd(), data, size)) {
    state_->temporary->discard();
    fail_write(path_.c_str());
  }
  state_->written += static_cast<int64_t>(size);
  const int64_t pending = state_->written - state_->writeback_started;
  if (pending >= WRITEBACK_STEP) {
    platform::start_writeback(state_->temporary->fd(), state_->writeback_started, pending);
    state_->writeback_started = state_->written;
  }
}

void OutputFile::commit_with(const char* data, size_t size) {
  if (!state_) open();
  // The data is complete: no need to hold a copy until the commit.
  if (state_->writes_in_place && state_->in_place.empty()) {
    write_in_place(path_.c_str(), data, size);
    return;
  }
  write(data, size);
  commit();
}

void OutputFile::commit() {
  if (!state_) open();
  const char* path = path_.c_str();
  if (state_->writes_in_place) {
    write_in_place(path, state_->in_place.data(), state_->in_place.size());
    return;
  }
  write_block();
  TemporaryFile& temporary = *state_->temporary;
  const char* destination = state_->destination.c_str();
  if (platform::sync_file(temporary.fd()) != 0 || temporary.close() != 0 ||
      temporary.rename_over(destination) != 0) {
    temporary.discard();
    fail_write(path);
  }
  platform::sync_directory_of(destination);
}

int file_copy(const char* source, const char* target) {
  Descriptor input(platform::open_file(source, platform::READ_FLAGS));
  if (!input.valid()) return -1;
  TemporaryFile output(target, platform::create_permissions());
  if (!output.valid()) return -1;
  if (copy_into(input, output) != 0) return -1;
  output.keep();
  platform::sync_directory_of(target);
  return 0;
}

int file_copy_replace(const char* source, const char* target) {
  Descriptor input(platform::open_file(source, platform::READ_FLAGS));
  if (!input.valid()) return -1;
  const auto output = TemporaryFile::beside(target, platform::create_permissions());
  if (!output->valid()) return -1;
  if (copy_into(input, *output) != 0 || output->rename_over(target) != 0) return -1;
  platform::sync_directory_of(target);
  return 0;
}

void file_remove_temporaries_on_interrupt() { platform::on_interrupt(remove_temporaries); }

bool file_is_same(const char* a, const char* b) { return platform::same_file(a, b); }

bool file_identity(const char* path, FileIdentity& identity) {
  return platform::identity_of_path(path, identity) == 0;
}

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
  const char* name = path + platform::drive_prefix_length(path);
  for (const char* c = name; *c != '\0'; ++c) {
    if (platform::is_path_separator(*c)) name = c + 1;
  }
  return name;
}

std::string path_join(const char* directory, const char* name) {
  return format_text("%s%c%s", directory, PATH_SEPARATOR, name);
}

bool name_template_is_fixed(const char* name_template) {
  for (const char* c = name_template; *c != '\0'; ++c) {
    if (*c != '%') continue;
    if (c[1] != '%') return false;
    ++c;
  }
  return true;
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
