// A loopback listener that counts the connections made to it, closing each at
// once so that a client that does connect fails fast instead of waiting for an
// answer. Proves that something never reached out to the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace qdm_test {

class ConnectionCounter {
 public:
  ConnectionCounter();
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;
  ~ConnectionCounter();
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void accept_until_stopped();

  std::uintptr_t listener_;  // a SOCKET on Windows, a descriptor elsewhere
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace qdm_test
