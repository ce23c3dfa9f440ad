/*
 * Accepts connections one at a time on a background thread and gives each the script entry at its
 * own index. A request is read up to the body length its headers announce, or up to the reset
 * point of the reply, then stored under the mutex and only then answered. A client that holds its
 * reply therefore finds its request in requests() already. The destructor ends the loop by
 * shutting the listener down before it joins the thread.
 */
#include "standin/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "standin/loopback_port.h"

namespace qdm_standin {
namespace {

// How long a connection may take to send its request: the client under test
// is on the same host, so a request that stops arriving is a failed test.
constexpr int kReadWaitMs = 10000;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The search includes the preceding "\r\n", so only a header name at the start of a line matches;
// those 17 characters are skipped and stoul passes over the space, so "Content-Length: 12" gives
// 12. Without the header the result is 0 and the request counts as having no body.
std::size_t content_length(const std::string& head) {
  const std::string lower = lowercase(head);
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

// Appends what arrives on the connection; false at its end or after the wait.
bool read_more(int connection, std::string& into) {
  pollfd ready{connection, POLLIN, 0};
  if (poll(&ready, 1, kReadWaitMs) <= 0) return false;
  char piece[16384];
  const ssize_t got = recv(connection, piece, sizeof piece, 0);
  if (got <= 0) return false;
  into.append(piece, static_cast<std::size_t>(got));
  return true;
}

// send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has hung up
// into an error return instead of a SIGPIPE, and the rest is then dropped.
void send_all(int connection, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t now = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return;
    sent += static_cast<std::size_t>(now);
  }
}

// Lingering for zero seconds makes the next close send a reset instead of an orderly end. The
// socket stays open here; the close in serve() triggers the reset.
void reset_connection(int connection) {
  const linger abort_on_close{1, 0};
  setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

}  // namespace

ScriptedReply scripted_reply(int status, const std::string& body,
                             const std::string& extra_headers) {
  return {"HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: text/plain\r\n" +
              "Connection: close\r\n" + extra_headers +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
          std::nullopt};
}

ScriptedReply scripted_import_accepted() {
  return scripted_reply(200,
                        "<ImportResult><StatusCode>200</StatusCode>"
                        "<ResultMessage>Import accepted</ResultMessage></ImportResult>");
}

// The break shows only if `announced` exceeds the body: with "abc" and 10, the close after the
// reply leaves the client 7 bytes short.
ScriptedReply scripted_broken_download(const std::string& body, std::size_t announced) {
  return {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
              std::to_string(announced) + "\r\n\r\n" + body,
          std::nullopt};
}

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script) : script_(std::move(script)) {
  // serve() falls back to index size() - 1, which would wrap around for an empty script.
  if (script_.empty()) throw std::invalid_argument("scripted server: no replies");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  // getsockname has replaced the address with the one really bound, so this is the port the kernel
  // chose.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // Wakes the accept of the serving thread, which then ends.
  shutdown(listener_, SHUT_RDWR);
  // Joined before the close, so the descriptor cannot be reused while the thread may still accept
  // on it. A connection being answered is finished first.
  thread_.join();
  close(listener_);
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ScriptedRequest> ScriptedServer::requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::serve() {
  for (std::size_t served = 0;; ++served) {
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    // With two replies, connections 0, 1, 2 and 3 get entries 0, 1, 1 and 1. A connection that
    // ends before its headers are complete uses up an entry too, without being recorded.
    answer(connection, script_[std::min(served, script_.size() - 1)]);
    close(connection);
  }
}

void ScriptedServer::answer(int connection, const ScriptedReply& reply) {
  std::string received;
  std::size_t head_end = std::string::npos;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more(connection, received)) return;
  }
  ScriptedRequest request;
  // Keeps the line end of the last header but not the blank line; the body starts 4 characters
  // after head_end.
  request.head = received.substr(0, head_end + 2);
  const std::size_t body_length = content_length(request.head);
  // For a body of 1000 bytes and a reset after 100, reading stops once 100 have arrived; without a
  // reset all 1000 are awaited.
  const std::size_t wanted =
      std::min(body_length, reply.reset_after_body_bytes.value_or(body_length));
  std::string body = received.substr(head_end + 4);
  while (body.size() < wanted && read_more(connection, body)) {
  }
  // Measured against the announced length, not `wanted`, so a request cut off early is marked
  // incomplete unless the rest came along in the same read.
  request.complete = body.size() >= body_length;
  request.body = std::move(body);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  if (reply.reset_after_body_bytes) {
    reset_connection(connection);
    return;
  }
  send_all(connection, reply.response);
}

}  // namespace qdm_standin
