// A local stand-in for the hosted HR service: the SOAP import web service, files
// for export, redirects that set cookies. It listens on 127.0.0.1, over plain
// HTTP or over TLS with a throw-away certificate, records every request it
// receives, and answers as it is told.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qdm_standin {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // empty when bodies are not kept
  std::size_t body_size = 0;
  // Texts of the SOAP import elements found in a POST body (AuthenticationKey,
  // Title, Comments, ImportType, SendStatusMail, ApplicationUri, Filename,
  // ZipFilename); "File" and "ZipFile" hold the decoded bytes when bodies are
  // kept.
  std::map<std::string, std::string> decoded;
  // Byte counts of the decoded "File" and "ZipFile", also when bodies are not
  // kept.
  std::map<std::string, std::size_t> decoded_sizes;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct BasicAuth {
  std::string user;
  std::string password;
};

class StandinService {
 public:
  // Listens on 127.0.0.1:`port` (0 picks a free port) and serves on a
  // background thread; ready to accept when the constructor returns. With
  // `certificate_host`, the TLS certificate names that host instead of
  // 127.0.0.1 and localhost.
  explicit StandinService(bool tls, int port = 0, const std::string& certificate_host = {});
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;
  ~StandinService();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://..."
  // PEM file of the server certificate, which is its own CA; empty without TLS.
  std::string ca_bundle_path() const;

  // Replies to a POST whose path ends with "/HttpImport.asmx". By default the
  // import is accepted: StatusCode 200, ResultMessage "Import accepted: N
  // bytes" with N the size of the decoded File.
  void reply_with_status(std::string status_code_text, std::string message);
  void reply_with_body(int http_status, std::string content_type, std::string body);
  // Closes the connection without sending anything.
  void reply_with_broken_connection();
  void reset_reply();

  // Answers requests for `from_path` with `http_status` (302, 307, 308 ...),
  // Location `to_path` (a path, or a whole URL to send the client to another
  // host or scheme) and the cookie "name=value" (path /).
  void add_redirect(std::string from_path, std::string to_path, std::string cookie,
                    int http_status = 302);
  // Serves `contents` to GET requests for `path`; with `auth`, other requests
  // than those with these Basic credentials get 401.
  void serve_file(std::string path, std::string contents,
                  std::string content_type = "application/octet-stream",
                  std::optional<BasicAuth> auth = std::nullopt, int http_status = 200);

  // Serves `contents` to GET requests for `path` with code 200 and a
  // Content-Length of `announced_length`, then breaks the connection.
  void serve_broken_file(std::string path, std::string contents, std::size_t announced_length);

  // Serves `contents` to GET requests for `path` with code 200 and its
  // Content-Length, in `pieces` parts with `pause` before each: the download
  // takes at least `pieces` times `pause`, however fast the client.
  void serve_slow_file(std::string path, std::string contents, std::size_t pieces,
                       std::chrono::milliseconds pause);

  // Without kept bodies only sizes are recorded, so gigabyte uploads stay cheap.
  void keep_bodies(bool keep);
  // Called on a server thread after each import request has been recorded.
  void on_import(std::function<void(const RecordedRequest&)> observer);
  // Called on a server thread before a served file is answered.
  void on_file_request(std::function<void(const RecordedRequest&)> observer);

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qdm_standin
