// A real forward proxy for the end-to-end tests: Debian's tinyproxy, started
// in the foreground on a free loopback port with a configuration written into
// a temporary directory, and stopped with the object.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/test_support.h"

namespace qdm_test {

struct TinyproxySettings {
  std::string user;  // Basic credentials the proxy demands
  std::string password;
  int connect_port = 0;  // the one port CONNECT may reach
};

class TinyproxyPeer {
 public:
  // Null, with the reason in `why_not`, when tinyproxy is missing or does not
  // come up.
  static std::unique_ptr<TinyproxyPeer> start(const TinyproxySettings& settings,
                                              std::string& why_not);
  TinyproxyPeer(const TinyproxyPeer&) = delete;
  TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;
  ~TinyproxyPeer();

  std::string address() const;  // "127.0.0.1:PORT"
  std::string log() const;      // what tinyproxy has written so far

 private:
  TinyproxyPeer() = default;

  TempDir dir_;
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace qdm_test
