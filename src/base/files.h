// Whole-file reads and writes, copies, deletes, path tests, base names and
// time-stamped name templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/byte_buffer.h"
#include "base/file_identity.h"

// The whole file in the text convention. Ends the run with status 1 on failure.
ByteBufferPtr file_read(const char* path);
// A file read piece by piece. Opening it and taking its size happen in the
// constructor, so those failures are reported before anything else is done,
// with file_read's messages and status.
class FileReader {
 public:
  explicit FileReader(const char* path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size when the file was opened.
  int64_t size() const { return identity_.size; }
  // The file as it was when opened: a later change shows in file_identity.
  const FileIdentity& identity() const { return identity_; }
  const std::string& path() const { return path_; }
  // Reads exactly `length` bytes; a failed read, or a file that ends early
  // (it changed while it was read), ends the run as file_read does.
  void read_exactly(char* into, int64_t length);
  // False when the file cannot be positioned there.
  bool seek(int64_t offset);

 private:
  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
};
// The whole file of a reader that has read nothing yet, in the text convention.
ByteBufferPtr file_read_all(FileReader& file);
// False when the path names no file that can be examined.
bool file_identity(const char* path, FileIdentity& identity);

// Creates or truncates the file and writes capacity - 1 bytes. Ends the run
// with status 3 on failure.
int32_t file_write(const ByteBuffer& buffer, const char* path);
// Like file_write, but a missing or regular file is replaced through a
// temporary file in the same directory once that is completely written and
// synced, so a failure never destroys an existing file; the replacement keeps
// the old file's permissions, owner and group. A file that may not be written
// is refused as file_write would refuse it. A symbolic link to a regular file
// stays a link: the file it leads to is replaced. Devices, FIFOs, links to
// them or to nothing, and files whose directory takes no new file are written
// into as file_write does.
int32_t file_write_replace(const ByteBuffer& buffer, const char* path);

// The output of file_write_replace, written in pieces. A missing or regular
// file (or the regular file a link leads to) is replaced by a temporary file
// beside it, created on the first write and renamed into place by commit; the
// other paths, and regular files that cannot be replaced that way, receive the
// data in place at commit. Unless
// committed, nothing of it remains and the old file is untouched. Every
// failure ends the run with status 3 ("Unable to write file: %s (%s)").
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, size_t size);
  void commit();
  // write(data, size), then commit().
  void commit_with(const char* data, size_t size);

 private:
  struct State;
  void open();
  void write_block();
  void write_to_temporary(const char* data, size_t size);

  std::string path_;
  std::unique_ptr<State> state_;
};

// 0 on success, -1 with errno of the failing step. The target is created
// exclusively and synced to stable storage; a failed copy removes the target it
// created.
int file_copy(const char* source, const char* target);
// Like file_copy, but the copy is made under a temporary name beside the target
// and renamed over it, so an existing target survives a failed copy.
int file_copy_replace(const char* source, const char* target);
// Files being written are removed when SIGINT, SIGTERM or SIGHUP (on Windows,
// a console event) ends the process; the signal then ends it as usual.
void file_remove_temporaries_on_interrupt();
int file_delete(const char* path);
// True when both paths name one existing file.
bool file_is_same(const char* a, const char* b);

bool file_is_regular(const char* path);
bool file_is_directory(const char* path);
bool file_is_readable(const char* path);
bool file_is_writable(const char* path);

// The text after the last path separator (a view into `path`).
const char* path_base_name(const char* path);
// directory + separator + name.
std::string path_join(const char* directory, const char* name);

enum class TemplateMode {
  path_mode,  // export output path: separators stay, "%f" is not replaced
  name_mode,  // --rename-file: separators become "_", "%f" is the source name
};

// strftime expansion at the current local time; nullopt when the expansion is
// empty or needs 1024 bytes or more.
// True when `name_template` holds no time field ("%%" aside), so that it
// names the same file whenever it is expanded.
bool name_template_is_fixed(const char* name_template);
std::optional<std::string> file_name_from_template(const char* source_name,
                                                   const char* name_template, TemplateMode mode);
