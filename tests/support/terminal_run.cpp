/*
 * Runs a child program with its standard error on a pseudo-terminal and its standard output on a
 * pipe, and collects both. The parent keeps the terminal's master side and the pipe's read end,
 * and the child gets the other ends through spawn file actions. Output is drained until both
 * sources end, and only then is the child reaped for its status. Setup failures are thrown as
 * runtime errors, with the descriptors closed by their owners.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace qdm_test {
namespace {

// One descriptor, closed when the object goes away or on release().
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // The source is left at -1, so exactly one object closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Descriptor() { close_now(); }
  int get() const { return fd_; }
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Reads errno, so it must directly follow the call it judges, with nothing between that could
// change errno.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

Descriptor open_terminal_master() {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  Descriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  check(master.get() >= 0, "posix_openpt");
  // The other side can be opened only after it has been unlocked.
  check(grantpt(master.get()) == 0 && unlockpt(master.get()) == 0, "grantpt/unlockpt");
  return master;
}

Descriptor open_raw_terminal(int master, unsigned short columns) {
  const char* name = ptsname(master);
  check(name != nullptr, "ptsname");
  Descriptor terminal(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  check(terminal.get() >= 0, "open terminal");
  termios settings{};
  check(tcgetattr(terminal.get(), &settings) == 0, "tcgetattr");
  cfmakeraw(&settings);
  check(tcsetattr(terminal.get(), TCSANOW, &settings) == 0, "tcsetattr");
  // Zero leaves the window size unset, so a program that asks for it is told none.
  if (columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    check(ioctl(terminal.get(), TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
  }
  return terminal;
}

// Reads both until the child has closed them: the pipe ends with 0, the
// terminal's master side with EIO once no one holds the terminal open.
void drain(Descriptor& out, Descriptor& master, TerminalRunResult& result) {
  char block[65536];
  while (out.get() >= 0 || master.get() >= 0) {
    // A source that has ended has descriptor -1, which poll skips and reports with no events, so
    // the loop goes on with the other one alone.
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {master.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::pair<Descriptor*, std::string*> sources[2] = {{&out, &result.out},
                                                       {&master, &result.terminal}};
    for (int i = 0; i < 2; ++i) {
      auto& [source, sink] = sources[i];
      // POLLHUP counts as readable because bytes may still be waiting after the writer has gone;
      // reading on until 0 or an error collects them.
      if (source->get() < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t count = read(source->get(), block, sizeof block);
      if (count > 0) {
        sink->append(block, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        source->close_now();
      }
    }
  }
}

// The test's environment with `env` set on top, as "NAME=value" texts.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
  std::vector<std::string> texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Inherited entries that `env` overrides are dropped, so no name appears twice: with TERM set
    // to "dumb" in `env`, an inherited "TERM=xterm" goes and only "TERM=dumb" is passed.
    if (!env.contains(text.substr(0, text.find('=')))) texts.push_back(text);
  }
  for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
  return texts;
}

}  // namespace

TerminalRunResult run_program_on_terminal(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env,
                                          unsigned short columns) {
  Descriptor master = open_terminal_master();
  Descriptor terminal = open_raw_terminal(master.get(), columns);
  int out_pipe[2];
  check(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  Descriptor out_read(out_pipe[0]);
  Descriptor out_write(out_pipe[1]);
  Descriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  check(nothing.get() >= 0, "open /dev/null");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps 0, 1 and 2
  // while the originals vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, nothing.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, terminal.get(), 2);
  std::vector<std::string> argv_texts = args.empty() ? std::vector<std::string>{program} : args;
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = environment_with(env);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own copies must go before draining: while it held the terminal or the pipe's
  // write end open, neither source would ever end.
  terminal.close_now();
  out_write.close_now();
  nothing.close_now();
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno.
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
  TerminalRunResult result;
  drain(out_read, master, result);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code; SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

}  // namespace qdm_test
