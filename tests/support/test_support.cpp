/*
 * Gives tests their scratch directories and streams, whole-file reading and writing, byte buffer
 * conversion, and a way to run a program and capture what it does. A run merges the environment,
 * spawns the child on three pipes, feeds and drains them, reaps the child, and finally checks the
 * captured output for declared secrets. The program running part is for POSIX systems; on Windows
 * it only reports a test failure. File errors in the read and write helpers are thrown when the
 * file cannot be opened.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include "support/declared_secrets.h"
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace qdm_test {

TempDir::TempDir() {
  std::random_device random;
  for (;;) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("qdm-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code error;
    // create_directory returns false when the name already exists, so a clash leads to a new
    // random name and a directory is never shared with an earlier one.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
}

TemporaryStream temporary_stream() {
#if defined(_WIN32)
  // _O_EXCL makes the open fail on a name already in use, and the loop then tries another.
  // _O_TEMPORARY has the system delete the file when its last descriptor is closed, so the caller
  // only has to close the stream. After ten failed attempts the result holds a null stream.
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("qdm-stream-" + std::to_string(random()) + std::to_string(random()));
    const int fd =
        _open(path.string().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
              _S_IREAD | _S_IWRITE);
    if (fd < 0) continue;
    if (std::FILE* file = _fdopen(fd, "w+b")) return TemporaryStream(file, &std::fclose);
    // Reached only when no stream took over the descriptor; otherwise fclose closes it.
    _close(fd);
  }
  return TemporaryStream(nullptr, &std::fclose);
#else
  return TemporaryStream(std::tmpfile(), &std::fclose);
#endif
}

std::string stream_contents(std::FILE* stream) {
  // C streams need a flush or a reposition between writing and reading. Reading starts at the
  // beginning whatever the position was, and leaves the stream at its end.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char block[4096];
  while (const size_t count = std::fread(block, 1, sizeof block, stream)) text.append(block, count);
  return text;
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests may leave read-only directories behind; open them up before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The iterator enters a directory only when it is incremented, so rights added here come in
    // time for the walk to open that directory. Existing permission bits stay. The error_code
    // overloads keep file system errors from throwing out of the destructor.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
  }
  std::filesystem::remove_all(path_, error);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  const std::string full = file(name);
  write_file(full, contents);
  return full;
}

ByteBufferPtr text_buffer(std::string_view bytes) {
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, bytes.data(), static_cast<int32_t>(bytes.size()));
  return buffer;
}

// The capacity counts a closing NUL, which is checked and left out: a buffer of capacity 4 holding
// "abc" and NUL gives the three bytes "abc". Bytes that are NUL within the text are kept, since
// the length comes from the capacity.
std::string text_of(const ByteBuffer& buffer) {
  EXPECT_GE(buffer.capacity, 1);
  EXPECT_EQ(buffer.data[buffer.capacity - 1], '\0');
  return std::string(buffer.data, static_cast<size_t>(buffer.capacity - 1));
}

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as they are on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

#if defined(_WIN32)
// The tests that run programs need POSIX peers and are not built on Windows.
RunResult run_program(const std::string& program, const std::vector<std::string>& /*args*/,
                      const RunOptions& /*options*/) {
  ADD_FAILURE() << "running " << program << " is not supported on Windows";
  return {};
}
#else
namespace {

// Starts from the test's own environment and applies the options on top. An option with a value
// sets or replaces the variable, and one without a value removes it. The map keeps one entry per
// name, so the child sees no duplicates.
std::vector<std::string> merged_environment(const RunOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings of `texts`, which must outlive the result and stay unchanged
// while it is used. The closing null is what ends an argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Feeds stdin and drains stdout and stderr until the child closes them.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
  size_t written = 0;
  // With nothing to send, closing at once lets the child read end of file instead of waiting for
  // input.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char block[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    // Entries set to -1 are ignored by poll, so each stream drops out on its own once it has been
    // closed.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int* targets[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*targets[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t count = read(*targets[i], block, sizeof block);
      if (count > 0) {
        sinks[i]->append(block, static_cast<size_t>(count));
      } else {
        close(*targets[i]);
        *targets[i] = -1;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t count = write(in_fd, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<size_t>(count);
      // Closing after the last byte is what tells the child its input is complete. A failed write,
      // as when the child has closed its input, ends the feeding too and is not treated as an
      // error.
      if (count <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  // The child may close both outputs before it has taken all its input; the rest is then dropped.
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit before reading its input
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. A child that inherited the write
  // end of its own standard input would never see end of file there.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.working_directory.empty()) {
    // Changes the directory in the child only; the test process stays where it is.
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
  }
  std::vector<std::string> argv_texts = args;
  // The child always gets an argv[0], and the later secrets check sees the same arguments as the
  // child.
  if (argv_texts.empty()) argv_texts.push_back(program);
  std::vector<std::string> env_texts = merged_environment(options);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies now. The output pipes report end of file only when no write end
  // is left open, so the parent must close these before pumping.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  RunResult result;
  // Joined before the wait: until then the process id cannot name another process.
  std::thread watcher;
  // The callback runs beside the pump, so output is still drained while it acts on the child. It
  // has to return by itself, since the join below waits for it.
  if (options.while_running) watcher = std::thread(options.while_running, static_cast<int>(pid));
  pump(in_pipe[1], options.stdin_data, out_pipe[0], err_pipe[0], result);
  if (watcher.joinable()) watcher.join();
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // An ordinary exit gives its own code; a child ended by SIGTERM, number 15, gives 143.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  expect_no_declared_secret(argv_texts, options, result);
  return result;
}
#endif

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so sorting makes the list comparable with an expected
  // one. Entries of subdirectories are not included.
  std::sort(names.begin(), names.end());
  return names;
}

// The first match in PATH order wins, and "" means there is none. A match is any regular file of
// that name; its execute permission is not looked at. Empty PATH entries are skipped, so
// "/opt/bin::/usr/bin" searches two directories. Useful before run_program, whose posix_spawn call
// does not search PATH.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    std::error_code error;
    if (!directory.empty() && std::filesystem::is_regular_file(candidate, error)) {
      return candidate.string();
    }
  }
  return "";
}

}  // namespace qdm_test
