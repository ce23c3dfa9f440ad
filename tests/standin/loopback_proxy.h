// A minimal HTTP forward proxy on 127.0.0.1 for plain-HTTP targets on the same
// host: it takes absolute-form requests, records them, forwards them in origin
// form without the proxy headers and relays the answer, one connection at a
// time, closing each after its answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qdm_standin {

struct ProxyCredentials {
  std::string user;
  std::string password;
};

struct ProxiedRequest {
  std::string request_line;  // as received, e.g. "POST http://127.0.0.1:80/x HTTP/1.1"
  std::optional<std::string> proxy_authorization;
};

class LoopbackProxy {
 public:
  // With `required`, requests without these Basic credentials get 407.
  explicit LoopbackProxy(std::optional<ProxyCredentials> required = std::nullopt);
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;
  ~LoopbackProxy();

  // From now on every request gets 403, as from a proxy whose rules forbid
  // the target.
  void forbid_every_request();

  int port() const;
  std::string address() const;  // "127.0.0.1:PORT"
  std::vector<ProxiedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qdm_standin
