// A loopback HTTP server that answers its requests from a script, one reply
// per connection in order (the last one again once the script is used up),
// and counts what reaches it: for the retries of a transfer, which must be
// seen to be repeated, or seen not to be.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qdm_standin {

struct ScriptedReply {
  // The whole response, sent once the request's body has arrived.
  std::string response;
  // Breaks the connection (TCP reset) once this many bytes of the request's
  // body have arrived, without reading the rest and without answering.
  std::optional<std::size_t> reset_after_body_bytes;
};

// A reply of `status` with a body and its length, and `extra_headers` (whole
// lines, each ending in "\r\n").
ScriptedReply scripted_reply(int status, const std::string& body,
                             const std::string& extra_headers = "");
// An import reply the client accepts.
ScriptedReply scripted_import_accepted();
// A 200 reply that announces `announced` body bytes, sends `body` and breaks
// the connection.
ScriptedReply scripted_broken_download(const std::string& body, std::size_t announced);

struct ScriptedRequest {
  std::string head;       // request line and headers
  std::string body;       // as much as arrived
  bool complete = false;  // the whole announced body arrived
};

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptedReply> script);
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::vector<ScriptedRequest> requests() const;

 private:
  void serve();
  void answer(int connection, const ScriptedReply& reply);

  std::vector<ScriptedReply> script_;
  int listener_ = -1;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
  std::thread thread_;
};

}  // namespace qdm_standin
