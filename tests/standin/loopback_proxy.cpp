#include "standin/loopback_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "base/text.h"
#include "standin/basic_auth.h"

namespace qdm_standin {
namespace {

constexpr int kSilenceMillis = 30000;  // a peer silent for this long is given up
constexpr int kLingerMillis = 2000;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
// Meant for this hop only; the forwarded request gets "Connection: close".
constexpr std::array<std::string_view, 4> kHopHeaders = {"Proxy-Authorization", "Proxy-Connection",
                                                         "Connection", "Keep-Alive"};
constexpr std::string_view kProxyAuthRequired =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"quorvia-proxy\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: 30\r\n"
    "Connection: close\r\n\r\n<html>Access denied</html>\r\n\r\n";
constexpr std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close_fd();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { close_fd(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

struct Head {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string early_body;  // bytes that arrived together with the head
};

struct Target {
  std::string method;
  std::string origin_form;
  std::string version;
  uint16_t port = 80;
};

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits until `fd` can be read; false on silence, failure or a stop request.
bool wait_readable(int fd, int wake, int millis = kSilenceMillis) {
  std::array<pollfd, 2> polled = {{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
  return poll(polled.data(), polled.size(), millis) > 0 && polled[1].revents == 0;
}

std::optional<std::string> header_value(const Head& head, std::string_view name) {
  for (const auto& [key, value] : head.headers) {
    if (text_equals_nocase(key, name)) return value;
  }
  return std::nullopt;
}

Head parse_head(std::string_view text, std::string early_body) {
  Head head;
  head.early_body = std::move(early_body);
  std::size_t line_end = text.find("\r\n");
  head.request_line = std::string(text.substr(0, line_end));
  while (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 2);
    line_end = text.find("\r\n");
    const std::string_view line = text.substr(0, line_end);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    head.headers.emplace_back(line.substr(0, colon), value);
  }
  return head;
}

std::optional<Head> read_head(int client, int wake) {
  std::string data;
  std::array<char, 4096> buffer{};
  for (;;) {
    if (const std::size_t end = data.find("\r\n\r\n"); end != std::string::npos) {
      return parse_head(std::string_view(data).substr(0, end), data.substr(end + 4));
    }
    if (data.size() > kMaxHeadBytes || !wait_readable(client, wake)) return std::nullopt;
    const ssize_t got = recv(client, buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// "METHOD http://127.0.0.1:PORT/path HTTP/1.1"; other hosts are not served.
std::optional<Target> parse_target(std::string_view request_line) {
  constexpr std::string_view kScheme = "http://";
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space <= first_space) return std::nullopt;
  std::string_view url = request_line.substr(first_space + 1, last_space - first_space - 1);
  if (url.size() < kScheme.size() || !text_equals_nocase(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const std::size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && !text_equals_nocase(host, "localhost")) return std::nullopt;
  Target target{
      .method = std::string(request_line.substr(0, first_space)),
      .origin_form = slash == std::string_view::npos ? "/" : std::string(url.substr(slash)),
      .version = std::string(request_line.substr(last_space + 1))};
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (std::from_chars(port.data(), port.data() + port.size(), target.port).ec != std::errc()) {
      return std::nullopt;
    }
  }
  return target;
}

std::size_t content_length(const Head& head) {
  const auto value = header_value(head, "Content-Length");
  std::size_t length = 0;
  if (value) std::from_chars(value->data(), value->data() + value->size(), length);
  return length;
}

std::string forwarded_head(const Head& head, const Target& target) {
  std::string text = target.method + " " + target.origin_form + " " + target.version + "\r\n";
  for (const auto& [name, value] : head.headers) {
    const bool hop = std::any_of(kHopHeaders.begin(), kHopHeaders.end(), [&](std::string_view hop) {
      return text_equals_nocase(name, hop);
    });
    if (!hop) text += name + ": " + value + "\r\n";
  }
  return text + "Connection: close\r\n\r\n";
}

UniqueFd connect_loopback(uint16_t port) {
  UniqueFd upstream(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback_address(port);
  if (!upstream ||
      connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return upstream;
}

// Closing with unread request bytes would reset the connection and could
// swallow the answer just sent, so the rest of the request is read first.
void linger_close(int client, int wake) {
  shutdown(client, SHUT_WR);
  std::array<char, 4096> buffer{};
  while (wait_readable(client, wake, kLingerMillis) &&
         recv(client, buffer.data(), buffer.size(), 0) > 0) {
  }
}

// Passes the request body on and the answer back until the target closes; the
// two directions interleave because of "Expect: 100-continue".
void relay(int client, int upstream, int wake, std::size_t body_left) {
  std::array<char, kChunkBytes> buffer{};
  for (;;) {
    std::array<pollfd, 3> polled = {
        {{upstream, POLLIN, 0}, {wake, POLLIN, 0}, {body_left > 0 ? client : -1, POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), kSilenceMillis) <= 0 || polled[1].revents != 0) return;
    if (polled[0].revents != 0) {
      const ssize_t got = recv(upstream, buffer.data(), buffer.size(), 0);
      if (got <= 0 ||
          !send_all(client, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return;
      }
    }
    if (polled[2].revents != 0) {
      const ssize_t got = recv(client, buffer.data(), std::min(body_left, buffer.size()), 0);
      if (got <= 0 ||
          !send_all(upstream, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return;
      }
      body_left -= static_cast<std::size_t>(got);
    }
  }
}

}  // namespace

struct LoopbackProxy::Impl {
  explicit Impl(std::optional<ProxyCredentials> credentials);
  ~Impl();

  void accept_loop();
  void serve(int client);
  bool authorized(const Head& head) const;

  std::optional<ProxyCredentials> required;
  std::atomic<bool> forbidding{false};
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  int port = -1;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<ProxiedRequest> recorded;
};

LoopbackProxy::Impl::Impl(std::optional<ProxyCredentials> credentials)
    : required(std::move(credentials)), listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  std::array<int, 2> wake{};
  if (!listener || pipe2(wake.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("loopback proxy: ") + std::strerror(errno));
  }
  wake_read = UniqueFd(wake[0]);
  wake_write = UniqueFd(wake[1]);
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 16) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("loopback proxy: ") + std::strerror(errno));
  }
  port = ntohs(address.sin_port);
  thread = std::thread([this] { accept_loop(); });
}

LoopbackProxy::Impl::~Impl() {
  const char stop = 1;
  if (write(wake_write.get(), &stop, 1) != 1) std::terminate();
  thread.join();
}

void LoopbackProxy::Impl::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> polled = {{{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[1].revents != 0) return;
    const UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) serve(client.get());
  }
}

bool LoopbackProxy::Impl::authorized(const Head& head) const {
  const auto credentials = header_value(head, "Proxy-Authorization");
  return !required ||
         (credentials && basic_credentials_match(*credentials, required->user, required->password));
}

void LoopbackProxy::Impl::serve(int client) {
  const int wake = wake_read.get();
  const auto head = read_head(client, wake);
  if (!head) return;
  {
    const std::lock_guard lock(mutex);
    recorded.push_back({head->request_line, header_value(*head, "Proxy-Authorization")});
  }
  if (forbidding) {
    send_all(client, kForbidden);
    linger_close(client, wake);
    return;
  }
  if (!authorized(*head)) {
    send_all(client, kProxyAuthRequired);
    linger_close(client, wake);
    return;
  }
  const auto target = parse_target(head->request_line);
  const UniqueFd upstream = target ? connect_loopback(target->port) : UniqueFd();
  if (!upstream) {
    send_all(client, kBadGateway);
    linger_close(client, wake);
    return;
  }
  std::size_t body_left = content_length(*head);
  const std::string_view early =
      std::string_view(head->early_body).substr(0, std::min(body_left, head->early_body.size()));
  body_left -= early.size();
  if (send_all(upstream.get(), forwarded_head(*head, *target)) && send_all(upstream.get(), early)) {
    relay(client, upstream.get(), wake, body_left);
  }
}

LoopbackProxy::LoopbackProxy(std::optional<ProxyCredentials> required)
    : impl_(std::make_unique<Impl>(std::move(required))) {}

LoopbackProxy::~LoopbackProxy() = default;

void LoopbackProxy::forbid_every_request() { impl_->forbidding = true; }

int LoopbackProxy::port() const { return impl_->port; }

std::string LoopbackProxy::address() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<ProxiedRequest> LoopbackProxy::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

}  // namespace qdm_standin
