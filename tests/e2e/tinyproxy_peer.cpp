/*
 * Runs a real tinyproxy as a child process whose life is tied to an object. start() finds the
 * program, picks a free port, writes the configuration into the peer's own directory, spawns the
 * child and polls until the port accepts a connection or the child ends. The process id is the
 * state that start() and the destructor share: while it is positive the destructor kills and reaps
 * the child, so a child already reaped must have it set back to -1.
 */
#include "e2e/tinyproxy_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "standin/loopback_port.h"

extern char** environ;

namespace qdm_test {
namespace {

// Generous for a loaded machine: this only bounds how long a broken start
// keeps the test waiting.
constexpr int kStartChecks = 1000;
constexpr auto kStartCheckPause = std::chrono::milliseconds(10);

// Takes the first executable match, so the caller's PATH wins over the system directories added at
// its end. Those are added because daemons often sit in an sbin directory that an ordinary user's
// PATH lacks.
std::optional<std::string> find_program(const std::string& name) {
  std::string directories = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  directories += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream list(directories);
  for (std::string directory; std::getline(list, directory, ':');) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The user and password go in unquoted, so each must be one word without blanks or line breaks.
std::string configuration(const TinyproxySettings& settings, int port) {
  return "Port " + std::to_string(port) +
         "\n"
         "Listen 127.0.0.1\n"
         "Timeout 60\n"
         "MaxClients 16\n"
         "LogLevel Connect\n"
         "Allow 127.0.0.1\n"
         "BasicAuth " +
         settings.user + " " + settings.password + "\nConnectPort " +
         std::to_string(settings.connect_port) + "\n";
}

pid_t spawn_logging_to(const std::string& program, const std::string& config,
                       const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Spawn actions run in the order they were added: descriptor 1 must already be the log file when
  // 2 is made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string arguments[] = {program, "-d", "-c", config};
  char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                  arguments[3].data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno. It is stored after the cleanup,
  // so that nothing overwrites it before start() reads it.
  errno = failed;
  return failed == 0 ? pid : -1;
}

}  // namespace

std::unique_ptr<TinyproxyPeer> TinyproxyPeer::start(const TinyproxySettings& settings,
                                                    std::string& why_not) {
  const std::optional<std::string> program = find_program("tinyproxy");
  if (!program) {
    why_not = "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    return nullptr;
  }
  std::unique_ptr<TinyproxyPeer> peer(new TinyproxyPeer());
  peer->port_ = qdm_standin::free_loopback_port();
  const std::string config =
      peer->dir_.write("tinyproxy.conf", configuration(settings, peer->port_));
  peer->pid_ = spawn_logging_to(*program, config, peer->dir_.file("tinyproxy.log"));
  if (peer->pid_ < 0) {
    why_not = "tinyproxy cannot be started: " + std::string(std::strerror(errno));
    return nullptr;
  }
  for (int check = 0; check < kStartChecks; ++check) {
    if (qdm_standin::loopback_accepts_connections(peer->port_)) return peer;
    int status = 0;
    if (waitpid(peer->pid_, &status, WNOHANG) == peer->pid_) {
      // waitpid has reaped the child, so the system may give its id to another process, which the
      // destructor must not kill.
      peer->pid_ = -1;
      why_not = "tinyproxy ended at start:\n" + peer->log();
      return nullptr;
    }
    std::this_thread::sleep_for(kStartCheckPause);
  }
  why_not = "tinyproxy did not listen on " + peer->address() + ":\n" + peer->log();
  return nullptr;
}

TinyproxyPeer::~TinyproxyPeer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Waiting reaps the killed child, so no zombie stays behind; a wait cut short by a signal is
  // repeated.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string TinyproxyPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TinyproxyPeer::log() const {
  const std::string path = dir_.file("tinyproxy.log");
  return std::filesystem::exists(path) ? read_file(path) : std::string();
}

}  // namespace qdm_test
