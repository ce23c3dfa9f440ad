// The one HTTP session of the process: a libcurl easy handle configured once,
// plus the buffer that receives the response body.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/version.h"
#include "service/progress_meter.h"
#include "service/retry_policy.h"

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

inline constexpr int32_t RESPONSE_BUFFER_CAPACITY = 0x2000000;
inline constexpr const char* USER_AGENT = QDM_PROGRAM_NAME "/" QDM_VERSION "-" QDM_BUILD_DATE;

inline constexpr long MAX_REDIRECTS = 30;
// Every redirect of an import sends the password and the whole file again.
inline constexpr long IMPORT_MAX_REDIRECTS = 5;
inline constexpr long DEFAULT_CONNECT_TIMEOUT_MS = 60000;
// A transfer ends when less than this many bytes per second move for so long.
inline constexpr long STALL_BYTES_PER_SECOND = 1;
inline constexpr long STALL_SECONDS = 600;
// How long a large request waits for "100 Continue" before its body follows
// anyway: many servers and proxies never send one.
inline constexpr long EXPECT_CONTINUE_WAIT_MS = 10;

// Where redirects of a transfer may lead. Once a request has gone out over
// https, every later one must too. An import body also stays with its host and
// port, follows at most IMPORT_MAX_REDIRECTS redirects and is never sent to a
// URL twice.
enum class RedirectScope { any_host, same_host };

struct RedirectGuard {
  std::string first_url;  // the URL the command asked for
  RedirectScope scope = RedirectScope::any_host;
  bool https_seen = false;
  long redirects_seen = 0;
  std::vector<std::string> visited;  // same_host only
  const char* refusal = nullptr;     // why a request was stopped before it was sent
};

// Whether `target` is served by the host and port of `first`. Plain http on
// port 80 moving to https on port 443 of the same host counts as staying.
bool is_same_host_and_port(const std::string& first, const std::string& target);

// Ends the run with status 2, before anything is sent, when libcurl refuses
// an option: a transfer without one of them would not be the one asked for.
[[noreturn]] void report_refused_curl_option();

template <typename Value>
void set_curl_option(CURL* handle, CURLoption option, Value value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) report_refused_curl_option();
}

// What the caller chose for the session: the proxy and its credentials, the
// time limits, whether every transfer is traced, and whether a long transfer
// shows a progress meter on stderr (only where stderr is a terminal).
struct SessionOptions {
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_auth;
  std::optional<long> connect_timeout_ms;  // DEFAULT_CONNECT_TIMEOUT_MS otherwise
  std::optional<long> max_time_ms;         // no limit otherwise
  bool trace = false;
  bool progress = false;
  RetryOptions retry;
};

struct HttpSession {
  CurlHandle handle{nullptr, &curl_easy_cleanup};
  ByteBufferPtr response;
  // A failure raised inside the write callback, re-raised after the transfer.
  std::exception_ptr callback_failure;
  RedirectGuard redirect_guard;
  std::unique_ptr<ProgressMeter> progress;  // none unless asked for
  // libcurl's own words on a failure: the host, the port, the time, the
  // reason a certificate was refused.
  char error_detail[CURL_ERROR_SIZE] = {};
  bool through_proxy = false;
  // The file named by QDM_CA_BUNDLE; empty when the system's store is used.
  std::string ca_bundle;
  // Where the URL of the transfer comes from, as the hints name it.
  std::string target_source = "the URL";
  std::optional<long> max_time_ms;
  long connect_timeout_ms = 0;
  RetryOptions retry;
  // Whether the transfer got as far as sending a request: from then on the
  // service may have taken an import's data.
  bool request_started = false;
  // Whether the connection of the latest request got as far as sending it:
  // connected, through the proxy's tunnel, past the TLS handshake.
  bool connection_ready = false;
  // How the next request's body carries its data, for the meter; empty when
  // the body is the data.
  BodyLayout request_body;
};

// libcurl's global state for the lifetime of the guard. The session must not
// outlive it, so the guard closes a session still open before the state ends.
class CurlGlobalGuard {
 public:
  CurlGlobalGuard();
  ~CurlGlobalGuard();
  CurlGlobalGuard(const CurlGlobalGuard&) = delete;
  CurlGlobalGuard& operator=(const CurlGlobalGuard&) = delete;

 private:
  // A failed set-up is not reported here: the session's first handle request
  // tries again and reports it.
  bool initialised_;
};

// Opens the process-wide session with `options`. Ends the run with status 1 when libcurl gives no
// handle.
void http_session_open(const SessionOptions& options);
// Frees the response buffer, then the handle.
void http_session_close();
HttpSession& http_session();

// Appends the received bytes to the ByteBuffer given as write data.
size_t response_writer(char* bytes, size_t size, size_t count, void* user);

// Sets the URL of the next transfer, a Referer without the URL's user name
// and password, and how far redirects may lead from it.
void http_session_set_target(HttpSession& session, const std::string& url, RedirectScope scope);

// `url` without user name, password and login options; unchanged when it has
// none or cannot be parsed.
std::string url_without_credentials(const std::string& url);

// The text for a failed transfer: why a redirect was refused, or libcurl's.
const char* http_session_error_text(const HttpSession& session, CURLcode result);

// The lines that follow the first line of a failed transfer, each after a
// line feed and indented: libcurl's detail where it says more than `shown`,
// then what to check. Empty when there is nothing to add. No credential of a
// URL shows.
std::string http_session_failure_detail(const HttpSession& session, CURLcode result,
                                        const char* shown);

// The HTTP status of the last response the session received; 0 before one.
long http_session_response_code(const HttpSession& session);

// The lines that follow the first line of a transfer that got the HTTP status
// `code`, each after a line feed and indented: what to check for a code that
// has a likely cause (a refusing proxy, a login, a wrong path, a failing
// server); empty otherwise. `login_given`: the request carried a user's login.
std::string http_status_hint(const HttpSession& session, long code, bool login_given);

// Whether a failed transfer would fail again however often it was tried: a
// refused redirect, a QDM_CA_BUNDLE that cannot be used.
bool http_session_failure_is_lasting(const HttpSession& session, CURLcode result);

// curl_easy_perform on the session's handle; a failure of the write callback
// is re-raised here. A progress meter shown during the transfer has ended its
// line when this returns, and the request body's layout is forgotten.
CURLcode http_session_perform(HttpSession& session);

// The body bytes that every transfer of the process received and sent so far;
// kept after the session is closed, for the record of the run.
struct TransferTotals {
  int64_t received = 0;
  int64_t sent = 0;
};
const TransferTotals& transfer_totals();

// Lets the transfers of the session share a connection that the server keeps
// open, for a run that sends several requests.
void http_session_keep_connections(HttpSession& session);

// Whether the last transfer (also one still going on) got as far as sending a
// request. Async-signal-safe.
bool last_transfer_sent_a_request();

// The seconds of a Retry-After value; nothing for its date form or for text
// that is no count of seconds.
std::optional<long> parse_retry_after(std::string_view value);

// A reply with HTTP status `code` as a reason to try again, with the wait
// that the reply's Retry-After asks for.
RetryReason http_session_reply_retry_reason(const HttpSession& session, long code);

// Readies the session for the same transfer again: the response, and the
// redirect rules as at the first request.
void http_session_restart_transfer(HttpSession& session);
