#include "standin/standin_service.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "standin/basic_auth.h"
#include "standin/soap_body.h"
#include "standin/test_certificate.h"

namespace qdm_standin {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::string_view kImportSuffix = "/HttpImport.asmx";
constexpr const char* kSoapContentType = "application/soap+xml; charset=utf-8";
// httplib files the connection's addresses among the request headers.
constexpr std::array<std::string_view, 4> kAddedHeaders = {"LOCAL_ADDR", "LOCAL_PORT",
                                                           "REMOTE_ADDR", "REMOTE_PORT"};
// Bigger announced bodies grow as they come.
constexpr std::size_t kMaxReserve = std::size_t{4} << 30;
// Sanitizer builds of the client take their time between bytes of big uploads.
constexpr time_t kTimeoutSeconds = 60;

// `kind` decides which fields count: kStatus uses status_code_text and message, kBody uses
// http_status, content_type and body, and the other two use none. A default Reply accepts the
// import, which reset_reply() relies on.
struct Reply {
  enum class Kind { kAccept, kStatus, kBody, kBrokenConnection };
  Kind kind = Kind::kAccept;
  std::string status_code_text{};
  std::string message{};
  int http_status = 200;
  std::string content_type{};
  std::string body{};
};

struct Redirect {
  std::string to_path;
  std::string cookie;
  int http_status;
};

// The setters fill the first four members by position, so their order matters. The defaults of the
// rest select a plain answer; serve_broken_file() and serve_slow_file() each set their own
// afterwards.
struct ServedFile {
  std::string contents;
  std::string content_type;
  std::optional<BasicAuth> auth;
  int http_status;
  // Announced as longer than `contents`: the connection breaks after them.
  std::size_t announced_length = 0;
  // Sent in this many parts, each after the pause; 0: at once.
  std::size_t pieces = 0;
  std::chrono::milliseconds pause{0};
};

void answer_broken_body(const ServedFile& file, httplib::Response& response) {
  // Copied because httplib calls the provider after handle() has returned and released the mutex,
  // when the file may already have been replaced.
  const std::string contents = file.contents;
  response.set_content_provider(
      file.announced_length, file.content_type,
      [contents](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // With 5 bytes of contents and 10 announced, the first call writes 5 and the next one
        // arrives at offset 5. Returning false makes httplib give up the response, so the
        // connection ends 5 bytes short.
        if (offset >= contents.size()) return false;
        return sink.write(contents.data() + offset, std::min(length, contents.size() - offset));
      });
}

void answer_slow_body(const ServedFile& file, httplib::Response& response) {
  const std::string contents = file.contents;
  // Rounds up so that no more than `pieces` parts are needed: 10 bytes in 4 pieces give parts of
  // 3, 3, 3 and 1. Rounding can also give fewer parts, as 10 bytes in 6 pieces make 5 parts of 2.
  // The caller has checked that `pieces` is not 0.
  const std::size_t piece =
      std::max<std::size_t>(1, (contents.size() + file.pieces - 1) / file.pieces);
  const std::chrono::milliseconds pause = file.pause;
  response.set_content_provider(
      contents.size(), file.content_type,
      [contents, piece, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::this_thread::sleep_for(pause);
        // Writes one part; httplib calls again with the advanced offset until the whole length is
        // sent, so the pause also comes before the first part.
        return sink.write(contents.data() + offset,
                          std::min({length, piece, contents.size() - offset}));
      });
}

// The message goes in as given, so a test can also put markup into it.
std::string soap_reply(std::string_view status_code_text, std::string_view message) {
  std::string reply =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
      "  <soap:Body>\n"
      "    <ImportResponse xmlns=\"http://tempuri.org/\">\n"
      "      <ImportResult>\n"
      "        <StatusCode>";
  reply.append(status_code_text);
  reply.append("</StatusCode>\n        <ResultMessage>");
  reply.append(message);
  reply.append(
      "</ResultMessage>\n"
      "      </ImportResult>\n"
      "    </ImportResponse>\n"
      "  </soap:Body>\n"
      "</soap:Envelope>\n");
  return reply;
}

// Only the end of the path counts, so the import address may lie below any directory.
bool is_import(const httplib::Request& request) {
  return request.method == "POST" && request.path.ends_with(kImportSuffix);
}

bool has_credentials(const httplib::Request& request, const BasicAuth& auth) {
  return basic_credentials_match(request.get_header_value("Authorization"), auth.user,
                                 auth.password);
}

// The -1 for other address families can never equal a real port, so such sockets do not match in
// is_connection().
int port_of(const sockaddr_storage& address) {
  switch (address.ss_family) {
    case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    default: return -1;
  }
}

// Descriptors that are not sockets fail at getsockname, and the listener fails at getpeername. The
// order of the ports matters when the client lives in the same process: for a client on 40000 and
// a server on 8080, only the server's end has 8080 as its local port.
bool is_connection(int fd, int local_port, int remote_port) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
         port_of(local) == local_port && port_of(peer) == remote_port;
}

// httplib hides the connection's socket from handlers, so it is found among
// the process's descriptors by its two ports and shut down: the client then
// sees the connection end before any byte of a response.
void drop_connection(const httplib::Request& request) {
  std::error_code error;
  // The error code makes a directory that cannot be opened an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    if (is_connection(fd, request.local_port, request.remote_port)) {
      // shutdown ends the connection but leaves the descriptor to httplib, which still owns it and
      // closes it later. A close here could free the number for another connection in the
      // meantime.
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Runs without the mutex, on a copy of the reply, so a slow answer does not hold up other requests
// or setters.
void answer_import(const Reply& reply, const RecordedRequest& recorded,
                   const httplib::Request& request, httplib::Response& response) {
  switch (reply.kind) {
    case Reply::Kind::kAccept: {
      // The size comes from decoded_sizes because that is filled whether or not bodies are kept.
      // An import without a "File" element reports 0 bytes.
      const auto file = recorded.decoded_sizes.find("File");
      const std::size_t size = file == recorded.decoded_sizes.end() ? 0 : file->second;
      response.set_content(soap_reply("200", "Import accepted: " + std::to_string(size) + " bytes"),
                           kSoapContentType);
      return;
    }
    case Reply::Kind::kStatus:
      // The status code travels only inside the SOAP text; the HTTP status is left alone.
      response.set_content(soap_reply(reply.status_code_text, reply.message), kSoapContentType);
      return;
    case Reply::Kind::kBody:
      response.status = reply.http_status;
      response.set_content(reply.body, reply.content_type.c_str());
      return;
    case Reply::Kind::kBrokenConnection: drop_connection(request); return;
  }
}

void answer_redirect(const Redirect& redirect, httplib::Response& response) {
  response.status = redirect.http_status;
  response.set_header("Location", redirect.to_path);
  // Path=/ makes the cookie valid for the redirect target wherever it lies on the host.
  response.set_header("Set-Cookie", redirect.cookie + "; Path=/");
}

// A null `file` means that the path is unknown. Credentials are checked before any contents are
// used, and a 401 carries the challenge that tells the client to use Basic authentication.
void answer_file(const ServedFile* file, const httplib::Request& request,
                 httplib::Response& response) {
  if (file == nullptr) {
    response.status = 404;
    response.set_content("Not found\n", "text/plain");
  } else if (file->auth && !has_credentials(request, *file->auth)) {
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"quorvia\"");
    response.set_content("Unauthorized\n", "text/plain");
  } else {
    // Set before the special cases, so it applies to broken and slow bodies too.
    response.status = file->http_status;
    // An announced length no greater than the contents, including the default 0, does not count as
    // broken.
    if (file->announced_length > file->contents.size()) return answer_broken_body(*file, response);
    if (file->pieces > 0) return answer_slow_body(*file, response);
    response.set_content(file->contents, file->content_type.c_str());
  }
}

// Only a hint for reserving memory, so a missing or unreadable header may simply give 0, and the
// cap of 4 GiB does not limit what is accepted.
std::size_t announced_length(const httplib::Request& request) {
  const std::string value = request.get_header_value("Content-Length");
  std::size_t length = 0;
  std::from_chars(value.data(), value.data() + value.size(), length);
  return std::min(length, kMaxReserve);
}

// Leaves the body fields empty; the POST route fills them in afterwards.
RecordedRequest describe(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.target = request.target;
  for (const auto& header : request.headers) {
    const bool added =
        std::find(kAddedHeaders.begin(), kAddedHeaders.end(), header.first) != kAddedHeaders.end();
    if (!added) recorded.headers.push_back(header);
  }
  return recorded;
}

void ignore_broken_pipes() {
  // httplib writes to sockets without MSG_NOSIGNAL; a client that hangs up
  // early must not kill the process.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// Returns the first match, ignoring case. nullopt tells a missing header from one with an empty
// value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text_equals_nocase(key, name)) return value;
  }
  return std::nullopt;
}

struct StandinService::Impl {
  Impl(bool tls, int wanted_port, const std::string& certificate_host);
  ~Impl();

  void add_routes();
  void handle(const httplib::Request& request, RecordedRequest recorded,
              httplib::Response& response);

  bool tls;
  std::unique_ptr<TestCertificate> certificate;
  std::unique_ptr<httplib::Server> server;
  int port = -1;
  std::thread thread;
  // Set when the accept loop returns, so the constructor does not wait forever for a loop that
  // ended at once.
  std::atomic<bool> listening_ended = false;

  mutable std::mutex mutex;
  Reply reply;
  std::map<std::string, Redirect> redirects;
  std::map<std::string, ServedFile> files;
  bool keep_bodies = true;
  std::function<void(const RecordedRequest&)> observer;
  std::function<void(const RecordedRequest&)> file_observer;
  std::vector<std::shared_ptr<const RecordedRequest>> recorded;
};

StandinService::Impl::Impl(bool use_tls, int wanted_port, const std::string& certificate_host)
    : tls(use_tls) {
  ignore_broken_pipes();
  if (tls) {
    certificate = certificate_host.empty() ? std::make_unique<TestCertificate>()
                                           : std::make_unique<TestCertificate>(certificate_host);
    // The server reads the files of the certificate, so the certificate has to exist first. Being
    // declared before the server, it is also destroyed after it.
    server = std::make_unique<httplib::SSLServer>(certificate->cert_path().c_str(),
                                                  certificate->key_path().c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) throw std::runtime_error("stand-in: cannot set up the server");
  // Lifts the library's own size limit, which would otherwise refuse large uploads before they
  // reach the recorder.
  server->set_payload_max_length(std::numeric_limits<std::size_t>::max());
  server->set_read_timeout(kTimeoutSeconds);
  server->set_write_timeout(kTimeoutSeconds);
  add_routes();
  // Both ways of binding end in a port or -1: bind_to_any_port returns the port itself, while
  // bind_to_port only reports success. The failure is thrown before the thread exists, so no
  // running thread is left behind.
  port = wanted_port == 0 ? server->bind_to_any_port(kHost)
                          : (server->bind_to_port(kHost, wanted_port) ? wanted_port : -1);
  if (port < 0) {
    throw std::runtime_error("stand-in: cannot listen on " + std::string(kHost) + ":" +
                             std::to_string(wanted_port));
  }
  thread = std::thread([this] {
    server->listen_after_bind();
    listening_ended = true;
  });
  // stop() does nothing before the accept loop runs, so wait for it.
  while (!server->is_running() && !listening_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

StandinService::Impl::~Impl() {
  // Makes listen_after_bind() return; without it the join would never end.
  server->stop();
  thread.join();
}

// The patterns match every path, so unknown ones reach handle() as well and are recorded before
// they get a 404. The ContentReader form of the POST route receives the body in pieces, without
// httplib first collecting it in memory.
void StandinService::Impl::add_routes() {
  server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, describe(request), response);
  });
  server->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    bool keep = false;
    {
      const std::lock_guard lock(mutex);
      // Read once under the lock: the mutex is not held during the upload, and a later change of
      // the setting affects only later requests.
      keep = keep_bodies;
    }
    SoapBodyRecorder body(keep);
    body.expect(announced_length(request));
    reader([&body](const char* data, std::size_t length) {
      body.append(std::string_view(data, length));
      // Returning false would cancel the upload.
      return true;
    });
    RecordedRequest recorded = describe(request);
    SoapBodyRecorder::Result result = body.finish();
    recorded.body = std::move(result.body);
    recorded.body_size = result.size;
    recorded.decoded = std::move(result.fields.decoded);
    recorded.decoded_sizes = std::move(result.fields.decoded_sizes);
    handle(request, std::move(recorded), response);
  });
}

void StandinService::Impl::handle(const httplib::Request& request, RecordedRequest recorded_request,
                                  httplib::Response& response) {
  const auto shared = std::make_shared<const RecordedRequest>(std::move(recorded_request));
  std::unique_lock lock(mutex);
  recorded.push_back(shared);
  if (const auto redirect = redirects.find(request.path); redirect != redirects.end()) {
    answer_redirect(redirect->second, response);
  } else if (is_import(request)) {
    const Reply current = reply;
    const auto notify = observer;
    lock.unlock();
    // Before the answer, so whoever waits for the client finds the effects.
    if (notify) notify(*shared);
    answer_import(current, *shared, request, response);
  } else {
    const auto file = files.find(request.path);
    const ServedFile* served = file == files.end() ? nullptr : &file->second;
    const auto notify = file_observer;
    if (notify) {
      // The observer may wait: the file is answered from a copy, without the lock.
      const std::optional<ServedFile> copy =
          served != nullptr ? std::optional<ServedFile>(*served) : std::nullopt;
      lock.unlock();
      notify(*shared);
      answer_file(copy ? &*copy : nullptr, request, response);
      return;
    }
    answer_file(served, request, response);
  }
}

StandinService::StandinService(bool tls, int port, const std::string& certificate_host)
    : impl_(std::make_unique<Impl>(tls, port, certificate_host)) {}

StandinService::~StandinService() = default;

int StandinService::port() const { return impl_->port; }

std::string StandinService::base_url() const {
  return std::string(impl_->tls ? "https://" : "http://") + kHost + ":" + std::to_string(port());
}

// An empty string when the service runs without TLS. No lock is needed, as the certificate does
// not change after construction.
std::string StandinService::ca_bundle_path() const {
  return impl_->certificate ? impl_->certificate->cert_path() : std::string();
}

// Replaces the whole Reply, so nothing of an earlier kind lingers. It holds for later imports
// until another reply is set; an import that has already taken its copy keeps the old one.
void StandinService::reply_with_status(std::string status_code_text, std::string message) {
  const std::lock_guard lock(impl_->mutex);
  impl_->reply = Reply{.kind = Reply::Kind::kStatus,
                       .status_code_text = std::move(status_code_text),
                       .message = std::move(message)};
}

void StandinService::reply_with_body(int http_status, std::string content_type, std::string body) {
  const std::lock_guard lock(impl_->mutex);
  impl_->reply = Reply{.kind = Reply::Kind::kBody,
                       .http_status = http_status,
                       .content_type = std::move(content_type),
                       .body = std::move(body)};
}

void StandinService::reply_with_broken_connection() {
  const std::lock_guard lock(impl_->mutex);
  impl_->reply = Reply{.kind = Reply::Kind::kBrokenConnection};
}

void StandinService::reset_reply() {
  const std::lock_guard lock(impl_->mutex);
  impl_->reply = Reply{};
}

// The paths are compared with request.path, which has no query string. A second redirect from the
// same path replaces the first.
void StandinService::add_redirect(std::string from_path, std::string to_path, std::string cookie,
                                  int http_status) {
  const std::lock_guard lock(impl_->mutex);
  impl_->redirects[std::move(from_path)] =
      Redirect{std::move(to_path), std::move(cookie), http_status};
}

// Replaces whatever was served under this path, including a broken or slow file, since the new
// entry has their fields at the defaults.
void StandinService::serve_file(std::string path, std::string contents, std::string content_type,
                                std::optional<BasicAuth> auth, int http_status) {
  const std::lock_guard lock(impl_->mutex);
  impl_->files[std::move(path)] =
      ServedFile{std::move(contents), std::move(content_type), std::move(auth), http_status};
}

void StandinService::serve_broken_file(std::string path, std::string contents,
                                       std::size_t announced_length) {
  const std::lock_guard lock(impl_->mutex);
  ServedFile file{std::move(contents), "application/octet-stream", std::nullopt, 200};
  file.announced_length = announced_length;
  impl_->files[std::move(path)] = std::move(file);
}

// With 0 pieces the contents are sent at once and the pause has no effect.
void StandinService::serve_slow_file(std::string path, std::string contents, std::size_t pieces,
                                     std::chrono::milliseconds pause) {
  const std::lock_guard lock(impl_->mutex);
  ServedFile file{std::move(contents), "application/octet-stream", std::nullopt, 200};
  file.pieces = pieces;
  file.pause = pause;
  impl_->files[std::move(path)] = std::move(file);
}

void StandinService::keep_bodies(bool keep) {
  const std::lock_guard lock(impl_->mutex);
  impl_->keep_bodies = keep;
}

// The observer runs on the thread that answers the import, possibly on several at once, and the
// client waits until it returns. An empty function switches it off.
void StandinService::on_import(std::function<void(const RecordedRequest&)> observer) {
  const std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void StandinService::on_file_request(std::function<void(const RecordedRequest&)> observer) {
  const std::lock_guard lock(impl_->mutex);
  impl_->file_observer = std::move(observer);
}

// Returns full copies made under the lock, so the caller's list is not affected by later requests
// or by clear_requests().
std::vector<RecordedRequest> StandinService::requests() const {
  const std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> copies;
  copies.reserve(impl_->recorded.size());
  for (const auto& request : impl_->recorded) copies.push_back(*request);
  return copies;
}

void StandinService::clear_requests() {
  const std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace qdm_standin
