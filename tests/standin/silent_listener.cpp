#include "standin/silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "standin/loopback_port.h"

namespace qdm_standin {
namespace {

// The kernel keeps one finished connection for a listener with a backlog of
// 0; a few more in flight make sure that later connection attempts are
// dropped unanswered.
constexpr int kQueueFillers = 4;

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// Starts a connection without waiting for it to complete.
int connect_in_background(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("silent listener: no socket");
  const sockaddr_in address = loopback_address(port);
  connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

}  // namespace

SilentListener::SilentListener(Mode mode) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback_address(0);
  const int backlog = mode == Mode::kNeverCompletesConnections ? 0 : 16;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, backlog) != 0 || (port_ = bound_port(listener_)) < 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
  }
  if (mode == Mode::kNeverCompletesConnections) {
    for (int i = 0; i < kQueueFillers; ++i) queue_fillers_.push_back(connect_in_background(port_));
  }
}

SilentListener::~SilentListener() {
  for (int fd : queue_fillers_) close(fd);
  close(listener_);
}

std::string SilentListener::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace qdm_standin
