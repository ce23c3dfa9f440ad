/*
 * Binds a listener to a free loopback port and counts accepted connections on a background thread.
 * The constructor stores socket and port before it starts that thread. The thread polls, accepts
 * and closes until the destructor sets the atomic stop flag, joins it and only then closes the
 * listener.
 */
#include "support/connection_counter.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qdm_test {

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
using AddressSize = int;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket socket) { closesocket(socket); }
int wait_readable(Socket socket, int milliseconds) {
  WSAPOLLFD waiting{socket, POLLRDNORM, 0};
  return WSAPoll(&waiting, 1, milliseconds);
}
// Winsock must be started once per process before its first call.
void start_sockets() {
  // A function-local static is initialised once even when several threads arrive together, and
  // later calls reuse the stored outcome.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) ADD_FAILURE() << "Winsock did not start";
}
#else
using Socket = int;
using AddressSize = socklen_t;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket socket) { close(socket); }
int wait_readable(Socket socket, int milliseconds) {
  pollfd waiting{socket, POLLIN, 0};
  return poll(&waiting, 1, milliseconds);
}
void start_sockets() {}
#endif

}  // namespace

ConnectionCounter::ConnectionCounter() {
  start_sockets();
  const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
  listener_ = static_cast<std::uintptr_t>(listener);
  // The port stays zero, so the system picks a free one, which getsockname reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  AddressSize size = sizeof address;
  if (listener == NO_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no local listener";
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { accept_until_stopped(); });
}

ConnectionCounter::~ConnectionCounter() {
  stop_ = true;
  thread_.join();
  close_socket(static_cast<Socket>(listener_));
}

void ConnectionCounter::accept_until_stopped() {
  const Socket listener = static_cast<Socket>(listener_);
  while (!stop_) {
    // The 20 ms limit makes the loop look at stop_ again even when nobody connects; without it the
    // destructor's join could wait forever.
    if (wait_readable(listener, 20) <= 0) continue;
    const Socket connection = accept(listener, nullptr, nullptr);
    if (connection == NO_SOCKET) continue;
    // Counted before the close, so a client that has seen its connection end is already in the
    // count.
    ++connections_;
    close_socket(connection);
  }
}

}  // namespace qdm_test
