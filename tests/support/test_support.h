// Helpers shared by the tests: temporary directories, files, and runs of a
// program with captured output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

namespace qdm_test {

// The line that follows the error of an unknown option or command word.
inline const std::string SEE_HELP = "\n  (see 'quorvia-data-manager help')";

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to `name` inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& contents) const;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A buffer holding `bytes` in the text convention.
ByteBufferPtr text_buffer(std::string_view bytes);
// The buffer's text, after checking that it follows the text convention.
std::string text_of(const ByteBuffer& buffer);

// A stream on a new temporary file, removed when it is closed; nullptr when
// none could be made. tmpfile() of the Windows C runtime makes its files in the
// drive's root under names that test programs running at once may share.
using TemporaryStream = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
TemporaryStream temporary_stream();
// Everything written to `stream` so far, read back from its start.
std::string stream_contents(std::FILE* stream);

std::string read_file(const std::string& path);
// The names of the entries of `directory`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);
// The full path of the program `name` in a folder of PATH, or "" when there is none.
std::string program_on_path(const std::string& name);
void write_file(const std::string& path, const std::string& contents);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // Variables set (or, with nullopt, removed) on top of the test's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_data;
  std::string working_directory;
  // Called on a thread of its own with the process id once the program has
  // started, to act on it while it runs; the run waits for it to return.
  std::function<void(int pid)> while_running;
};

// Runs `program` with `args` (argv[0] is the program) and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace qdm_test
