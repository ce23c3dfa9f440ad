// Loopback listeners that never answer, for the client's time limits: one
// takes connections (the kernel completes them) and reads nothing; the other
// never lets a connection complete, as a peer behind a dropping firewall.
#pragma once

#include <string>
#include <vector>

namespace qdm_standin {

class SilentListener {
 public:
  enum class Mode { kAcceptsAndStaysSilent, kNeverCompletesConnections };

  explicit SilentListener(Mode mode);
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

 private:
  int listener_ = -1;
  int port_ = -1;
  std::vector<int> queue_fillers_;
};

}  // namespace qdm_standin
