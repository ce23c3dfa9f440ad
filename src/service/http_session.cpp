#include "service/http_session.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_certificates.h"
#include "base/platform_environment.h"
#include "base/platform_terminal.h"
#include "base/text.h"
#include "service/transfer_trace.h"

// The redirect rules rely on CURLOPT_PREREQFUNCTION and
// CURLOPT_REDIR_PROTOCOLS_STR.
static_assert(LIBCURL_VERSION_NUM >= 0x075500, "libcurl 7.85.0 or later is required");

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlText = std::unique_ptr<char, decltype(&curl_free)>;

// Null until http_session_open has finished and again after http_session_close. response_writer
// needs this pointer because its user data is just the buffer, not the session.
std::unique_ptr<HttpSession> process_session;

// request_started of the last transfer, for a signal handler to read.
volatile std::sig_atomic_t last_request_started = 0;

// libcurl keeps separate TLS settings for the server and for an https proxy, so the flag has to be
// set on both.
void use_system_certificate_store(CURL* handle) {
  if (!platform::USE_SYSTEM_CERTIFICATE_STORE) return;
  set_curl_option(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  set_curl_option(handle, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

// Corporate networks and test services bring their own certificate authority.
// The bundle replaces the system's store: a certificate the system trusts but
// the bundle does not hold must not pass.
void set_trusted_certificates(HttpSession& session) {
  CURL* handle = session.handle.get();
  const std::optional<std::string> named = platform::environment_value("QDM_CA_BUNDLE");
  if (!named || named->empty()) {
    use_system_certificate_store(handle);
    return;
  }
  session.ca_bundle = *named;
  const char* bundle = session.ca_bundle.c_str();
  set_curl_option(handle, CURLOPT_CAINFO, bundle);
  set_curl_option(handle, CURLOPT_CAPATH, nullptr);
  set_curl_option(handle, CURLOPT_PROXY_CAINFO, bundle);
  set_curl_option(handle, CURLOPT_PROXY_CAPATH, nullptr);
}

// A server or proxy that takes the connection and then says nothing must not
// hold a scheduled job forever.
void set_time_limits(CURL* handle, const SessionOptions& options) {
  set_curl_option(handle, CURLOPT_CONNECTTIMEOUT_MS,
                  options.connect_timeout_ms.value_or(DEFAULT_CONNECT_TIMEOUT_MS));
  // Without a chosen limit the option stays untouched, so a long transfer that keeps moving may
  // run on.
  if (options.max_time_ms) set_curl_option(handle, CURLOPT_TIMEOUT_MS, *options.max_time_ms);
  // The speed and the time work as a pair. When they end a transfer, libcurl returns
  // CURLE_OPERATION_TIMEDOUT, the same code as for the two limits above, which is why timeout_hint
  // has to tell the three apart.
  set_curl_option(handle, CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_SECOND);
  set_curl_option(handle, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
  set_curl_option(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, EXPECT_CONTINUE_WAIT_MS);
}

// Parsed the way libcurl parses the URL of a transfer; empty when it cannot be.
CurlUrl parse_url(const char* url) {
  // The flags make parsing lenient: a URL without a scheme gets a guessed one, and a scheme this
  // libcurl does not support is still parsed, so that callers can read and judge it. A failed
  // allocation ends like a failed parse, with an empty pointer.
  CurlUrl parsed(curl_url(), &curl_url_cleanup);
  if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url,
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    parsed.reset();
  }
  return parsed;
}

// Gives nullopt both for a URL that was not parsed and for a part the URL lacks, so callers can
// pass on the result of parse_url unchecked.
std::optional<std::string> url_part(const CurlUrl& url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (!url || curl_url_get(url.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
  // Takes ownership before the copy is made, so libcurl's string is freed even if the copy throws.
  const CurlText owned(text, &curl_free);
  return std::string(text);
}

// A missing scheme counts as not https, so a target that cannot be parsed is refused once https
// has been seen.
bool is_https(const std::optional<std::string>& scheme) {
  return scheme && text_equals_nocase(*scheme, "https");
}

// The port a request to `url` goes to, the scheme's own when none is given.
std::string port_of(const CurlUrl& url) {
  return url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

// The port must belong to the URL's own scheme: http on 443 is not on its default port.
bool is_on_default_port(const CurlUrl& url) {
  const std::string port = port_of(url);
  const std::optional<std::string> scheme = url_part(url, CURLUPART_SCHEME);
  return (scheme && text_equals_nocase(*scheme, "http") && port == "80") ||
         (is_https(scheme) && port == "443");
}

// Host names compare without regard to case, then the ports must agree. From http on 80 to https
// on 443 the ports differ but both are defaults, so it passes; from http on 8080 to https on 443
// it does not. The rule is symmetric and would also pass a step from https back to http, which
// redirect_refusal stops with its own check.
bool is_same_host_and_port(const CurlUrl& first, const CurlUrl& target) {
  // A file URL has no host; a redirect never leads to one.
  const std::string first_host = url_part(first, CURLUPART_HOST).value_or("");
  const std::string host = url_part(target, CURLUPART_HOST).value_or("");
  if (!text_equals_nocase(host, first_host)) return false;
  return port_of(first) == port_of(target) ||
         (is_on_default_port(first) && is_on_default_port(target));
}

// Compares the exact text, so the same path with another query counts as a new URL.
bool was_visited(const RedirectGuard& guard, const std::string& url) {
  return std::find(guard.visited.begin(), guard.visited.end(), url) != guard.visited.end();
}

// Returns nullptr when the request may go. The https rule holds for both scopes, the host rule for
// same_host alone. The reasons are string literals, so the guard can keep the pointer.
const char* redirect_refusal(const RedirectGuard& guard, const CurlUrl& url) {
  if (guard.https_seen && !is_https(url_part(url, CURLUPART_SCHEME))) {
    return "Redirect from https to http refused";
  }
  if (guard.scope == RedirectScope::same_host &&
      !is_same_host_and_port(parse_url(guard.first_url.c_str()), url)) {
    return "Redirect to another host refused";
  }
  return nullptr;
}

// A request that libcurl repeats without a redirect (after an authentication
// challenge, say) is no loop.
const char* loop_refusal(RedirectGuard& guard, CURL* handle, const std::string& target) {
  if (guard.scope != RedirectScope::same_host) return nullptr;
  long redirects = 0;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
  // The count grows with redirects but not with repeated requests. Going from A to B and back to
  // A, it reads 0, 1, 2: the third request is a redirect to a visited URL and is refused. If B
  // asks for authentication, the repeat still reads 1, and 1 > 1 is false, so it passes.
  const bool redirected = redirects > guard.redirects_seen;
  guard.redirects_seen = redirects;
  if (redirected && was_visited(guard, target)) return "Redirect loop refused";
  guard.visited.push_back(target);
  return nullptr;
}

bool request_is_allowed(HttpSession& session) {
  session.connection_ready = true;
  const char* effective = nullptr;
  curl_easy_getinfo(session.handle.get(), CURLINFO_EFFECTIVE_URL, &effective);
  const std::string target = effective != nullptr ? effective : "";
  const CurlUrl url = parse_url(target.c_str());
  RedirectGuard& guard = session.redirect_guard;
  guard.refusal = redirect_refusal(guard, url);
  if (guard.refusal == nullptr) guard.refusal = loop_refusal(guard, session.handle.get(), target);
  if (guard.refusal != nullptr) return false;
  if (is_https(url_part(url, CURLUPART_SCHEME))) guard.https_seen = true;
  session.request_started = true;
  last_request_started = 1;
  return true;
}

// Runs before every request of a transfer, redirected ones included, once the
// connection stands but before anything is sent on it.
int check_request_target(void* data, char*, char*, int, int) {
  try {
    return request_is_allowed(*static_cast<HttpSession*>(data)) ? CURL_PREREQFUNC_OK
                                                                : CURL_PREREQFUNC_ABORT;
  } catch (...) {
    // libcurl is C: the failure must not unwind through it. A request that
    // could not be checked is not sent.
    return CURL_PREREQFUNC_ABORT;
  }
}

// Every request of a transfer after a redirect makes a connection of its own:
// until it is ready, the time limit that ends it is the connect one.
int note_new_connection(void* data, curl_socket_t, curlsocktype) {
  static_cast<HttpSession*>(data)->connection_ready = false;
  return CURL_SOCKOPT_OK;
}

void set_connection_watch(HttpSession& session) {
  set_curl_option(session.handle.get(), CURLOPT_SOCKOPTFUNCTION, note_new_connection);
  set_curl_option(session.handle.get(), CURLOPT_SOCKOPTDATA, &session);
}

// Only 301 and 302 keep the POST; after a 303 libcurl still switches to GET, as that status asks.
void set_redirect_rules(HttpSession& session) {
  CURL* handle = session.handle.get();
  set_curl_option(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // A service moved to https answers an http POST with 301 or 302; the import
  // must arrive there as a POST, not as an empty GET.
  set_curl_option(handle, CURLOPT_POSTREDIR,
                  static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  set_curl_option(handle, CURLOPT_PREREQFUNCTION, check_request_target);
  // The handle keeps this raw address, so the HttpSession object must stay where it is.
  // http_session_open may still hand over the unique_ptr, because that moves the pointer and not
  // the object.
  set_curl_option(handle, CURLOPT_PREREQDATA, &session);
}

// Returns 0 in every case, because another value could make libcurl abort the transfer. The meter
// is used without a null check: set_progress_meter creates it before it registers this callback.
int report_progress(void* data, curl_off_t download_total, curl_off_t download_done,
                    curl_off_t upload_total, curl_off_t upload_done) {
  auto& session = *static_cast<HttpSession*>(data);
  try {
    session.progress->update(progress_of_transfer(download_total, download_done, upload_total,
                                                  upload_done, session.request_body),
                             ProgressMeter::Clock::now());
  } catch (...) {
    // A meter that cannot draw is no reason to stop the transfer.
  }
  return 0;
}

void set_progress_meter(HttpSession& session) {
  session.progress =
      std::make_unique<ProgressMeter>(stderr, [] { return platform::terminal_columns(stderr); });
  CURL* handle = session.handle.get();
  set_curl_option(handle, CURLOPT_XFERINFOFUNCTION, report_progress);
  set_curl_option(handle, CURLOPT_XFERINFODATA, &session);
  set_curl_option(handle, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

std::string url_without_credentials(const std::string& url) {
  const CurlUrl parsed = parse_url(url.c_str());
  const CURLUPart credentials[] = {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS};
  bool found = false;
  for (CURLUPart part : credentials) {
    if (!url_part(parsed, part)) continue;
    found = true;
    curl_url_set(parsed.get(), part, nullptr, 0);
  }
  // The URL is put together again only when a part was removed; otherwise the caller gets its own
  // spelling back, not libcurl's normalised form.
  return found ? url_part(parsed, CURLUPART_URL).value_or(url) : url;
}

void http_session_set_target(HttpSession& session, const std::string& url, RedirectScope scope) {
  CURL* handle = session.handle.get();
  set_curl_option(handle, CURLOPT_URL, url.c_str());
  set_curl_option(handle, CURLOPT_REFERER, url_without_credentials(url).c_str());
  const CurlUrl parsed = parse_url(url.c_str());
  const std::optional<std::string> scheme = url_part(parsed, CURLUPART_SCHEME);
  const bool plain_http = scheme && text_equals_nocase(*scheme, "http");
  set_curl_option(handle, CURLOPT_REDIR_PROTOCOLS_STR, plain_http ? "http,https" : "https");
  const bool import_body = scope == RedirectScope::same_host;
  set_curl_option(handle, CURLOPT_MAXREDIRS, import_body ? IMPORT_MAX_REDIRECTS : MAX_REDIRECTS);
  session.target_source =
      import_body ? "the service URL (--server, --stage or --svc-url)" : "the URL";
  session.redirect_guard = RedirectGuard{};
  session.redirect_guard.first_url = url;
  session.redirect_guard.scope = scope;
}

bool is_same_host_and_port(const std::string& first, const std::string& target) {
  return is_same_host_and_port(parse_url(first.c_str()), parse_url(target.c_str()));
}

void report_refused_curl_option() {
  exit_with_error(EXIT_STATUS_TRANSFER, "Unable to initialize curl!");
}

// An abort by callback can also come from a check that threw, which stores no refusal; libcurl's
// general text is used then. Both kinds of text are static, so the caller frees nothing.
const char* http_session_error_text(const HttpSession& session, CURLcode result) {
  if (result == CURLE_ABORTED_BY_CALLBACK && session.redirect_guard.refusal != nullptr) {
    return session.redirect_guard.refusal;
  }
  return curl_easy_strerror(result);
}

namespace {

constexpr const char* DETAIL_INDENT = "\n  ";
constexpr const char* LOGIN_HINT =
    "The server refused the login: check the user name (-u) and where the password comes from "
    "(-p, env:, file: or cred:)";
constexpr const char* NO_LOGIN_HINT =
    "The server asks for a login: give the user name (-u) and the password (-p, env:, file: or "
    "cred:)";
constexpr const char* PROXY_REFUSAL_HINT =
    "The proxy refused the request: check --proxy and --proxy-auth";
constexpr const char* SERVER_FAULT_HINT =
    "The server, or a gateway in front of it, failed: try again later, or with --retry";
// After the retries asked for, a later run is what is left.
constexpr const char* SERVER_FAULT_RETRIED_HINT =
    "The server, or a gateway in front of it, failed: try again later";

// Whether the last request went out as plain http, where a proxy answers for
// the server itself instead of opening a tunnel to it.
bool last_request_was_plain_http(const HttpSession& session) {
  const char* scheme = nullptr;
  curl_easy_getinfo(session.handle.get(), CURLINFO_SCHEME, &scheme);
  return scheme != nullptr && text_equals_nocase(scheme, "http");
}

const char* timeout_hint(const HttpSession& session) {
  // While connecting, libcurl stops at the sooner of the two limits.
  const bool max_time_first =
      session.max_time_ms && *session.max_time_ms < session.connect_timeout_ms;
  // The connect time limit covers the TLS handshake as well.
  if (!session.connection_ready && !max_time_first) {
    return session.through_proxy
               ? "No connection to the proxy within the connect time limit (--connect-timeout)"
               : "No connection to the server within the connect time limit (--connect-timeout)";
  }
  // libcurl words the low-speed limit's end in its own way; its clock and the
  // transfer time it reports may differ by a little, so the time cannot tell.
  const bool too_slow = std::strncmp(session.error_detail, "Operation too slow", 18) == 0;
  if (session.max_time_ms && !too_slow) {
    return "The transfer took longer than the time limit of --max-time";
  }
  static const std::string stalled =
      format_text("The transfer stalled: almost no data moved for the stall limit of %ld seconds",
                  STALL_SECONDS);
  return stalled.c_str();
}

// The code of the proxy's answer to CONNECT is looked at before the result, since it is the more
// exact sign: a 407, for example, points to the proxy's login. It is 0 when no CONNECT was
// answered, and the result decides then.
const char* proxy_hint(const HttpSession& session, CURLcode result) {
  if (!session.through_proxy) return nullptr;
  long connect_code = 0;
  curl_easy_getinfo(session.handle.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code >= 300) {
    return "The proxy refused to open the connection to the server: check --proxy and "
           "--proxy-auth";
  }
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "The proxy's host name could not be resolved: check --proxy";
    case CURLE_COULDNT_CONNECT:
      return "The proxy did not take the connection: check --proxy and that the proxy runs";
    default: return nullptr;
  }
}

// A bundle that cannot be read fails every attempt alike, and says nothing
// about the server's certificate.
std::string bundle_hint(const HttpSession& session) {
  const std::optional<std::string> refusal = file_read_refusal(session.ca_bundle.c_str());
  if (refusal) {
    return format_text("The file named by QDM_CA_BUNDLE cannot be read: %s (%s)",
                       session.ca_bundle.c_str(), refusal->c_str());
  }
  return format_text("The file named by QDM_CA_BUNDLE holds no certificate that can be used: %s",
                     session.ca_bundle.c_str());
}

std::string failure_hint(const HttpSession& session, CURLcode result) {
  if (const char* hint = proxy_hint(session, result)) return hint;
  const std::string& target = session.target_source;
  switch (result) {
    case CURLE_SSL_CACERT_BADFILE:
      if (!session.ca_bundle.empty()) return bundle_hint(session);
      [[fallthrough]];
    case CURLE_PEER_FAILED_VERIFICATION:
      return "The server's certificate is not trusted: add its issuer to the system's "
             "certificate store, or name a file of trusted certificates in QDM_CA_BUNDLE";
    case CURLE_OPERATION_TIMEDOUT: return timeout_hint(session);
    case CURLE_COULDNT_CONNECT:
      return "The server did not take the connection: check the host and port of " + target +
             " and that the server runs";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "The server's host name could not be resolved: check the host of " + target +
             " and the network's name service (DNS)";
    default: return "";
  }
}

}  // namespace

long http_session_response_code(const HttpSession& session) {
  long code = 0;
  curl_easy_getinfo(session.handle.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool http_session_failure_is_lasting(const HttpSession& session, CURLcode result) {
  const bool refused_redirect =
      result == CURLE_ABORTED_BY_CALLBACK && session.redirect_guard.refusal != nullptr;
  return refused_redirect || result == CURLE_SSL_CACERT_BADFILE;
}

std::string http_status_hint(const HttpSession& session, long code, bool login_given) {
  std::string lines;
  const auto add = [&lines](const std::string& hint) { lines += DETAIL_INDENT + hint; };
  // Through a proxy, a plain http request is answered by the proxy when it
  // refuses it: the refusal may be the proxy's as well as the server's.
  const bool proxy_may_refuse = session.through_proxy && last_request_was_plain_http(session);
  if (code == 407 || (code == 403 && proxy_may_refuse)) add(PROXY_REFUSAL_HINT);
  if (code == 401 || (code == 403 && login_given)) add(login_given ? LOGIN_HINT : NO_LOGIN_HINT);
  if (code == 404) {
    add("The server has nothing at this address: check the path of " + session.target_source);
  }
  if (code >= 500 && code <= 599) {
    add(session.retry.retries > 0 ? SERVER_FAULT_RETRIED_HINT : SERVER_FAULT_HINT);
  }
  return lines;
}

std::string http_session_failure_detail(const HttpSession& session, CURLcode result,
                                        const char* shown) {
  // A refused redirect names its reason in the first line already.
  if (result == CURLE_ABORTED_BY_CALLBACK && session.redirect_guard.refusal != nullptr) return "";
  std::string lines;
  const std::string detail = with_url_credentials_masked(session.error_detail);
  if (!detail.empty() && detail != shown) lines += DETAIL_INDENT + detail;
  const std::string hint = failure_hint(session, result);
  if (!hint.empty()) lines += DETAIL_INDENT + hint;
  return lines;
}

// A return value that differs from the bytes offered makes libcurl stop with a write error. The
// exception itself waits in the session until http_session_perform raises it again, outside
// libcurl.
size_t response_writer(char* bytes, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<ByteBuffer*>(user);
  const size_t total = size * count;
  try {
    buffer_append(*buffer, bytes, static_cast<int64_t>(total));
  } catch (...) {
    // libcurl is C: the failure must not unwind through it.
    if (process_session) process_session->callback_failure = std::current_exception();
    return 0;
  }
  return total;
}

void http_session_open(const SessionOptions& options) {
  auto session = std::make_unique<HttpSession>();
  session->handle.reset(curl_easy_init());
  if (!session->handle) exit_with_error(EXIT_STATUS_USAGE, "Unable to initialize curl!");
  session->response = buffer_create(RESPONSE_BUFFER_CAPACITY);
  CURL* handle = session->handle.get();
  set_curl_option(handle, CURLOPT_USERAGENT, USER_AGENT);
  set_curl_option(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set_curl_option(handle, CURLOPT_COOKIEFILE, "");
  set_curl_option(handle, CURLOPT_FORBID_REUSE, 1L);
  set_curl_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_curl_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trusted_certificates(*session);
  set_curl_option(handle, CURLOPT_WRITEFUNCTION, response_writer);
  set_curl_option(handle, CURLOPT_WRITEDATA, session->response.get());
  set_redirect_rules(*session);
  set_connection_watch(*session);
  set_time_limits(handle, options);
  set_curl_option(handle, CURLOPT_ERRORBUFFER, session->error_detail);
  session->max_time_ms = options.max_time_ms;
  session->connect_timeout_ms = options.connect_timeout_ms.value_or(DEFAULT_CONNECT_TIMEOUT_MS);
  session->through_proxy = options.proxy.has_value();
  if (options.proxy) {
    set_curl_option(handle, CURLOPT_PROXY, options.proxy->c_str());
    if (options.proxy_auth)
      set_curl_option(handle, CURLOPT_PROXYUSERPWD, options.proxy_auth->c_str());
  }
  if (options.trace) {
    set_curl_option(handle, CURLOPT_DEBUGFUNCTION, transfer_trace);
    set_curl_option(handle, CURLOPT_VERBOSE, 1L);
  }
  if (options.progress) set_progress_meter(*session);
  session->retry = options.retry;
  process_session = std::move(session);
}

void http_session_close() {
  // A second call does nothing, so CurlGlobalGuard may close a session that was closed before.
  if (!process_session) return;
  process_session->response.reset();
  // The handle goes before the HttpSession, because it holds the addresses of the session and of
  // its error buffer.
  process_session->handle.reset();
  process_session.reset();
}

CurlGlobalGuard::CurlGlobalGuard()
    : initialised_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobalGuard::~CurlGlobalGuard() {
  http_session_close();
  // Balances only a successful set-up; libcurl counts the calls.
  if (initialised_) curl_global_cleanup();
}

HttpSession& http_session() {
  if (!process_session) exit_with_error(EXIT_STATUS_USAGE, "Internal error");
  return *process_session;
}

namespace {

// Each attempt adds its own share, so retries count again: 40 bytes sent before a failure and then
// a full 100 make 140.
TransferTotals process_transfer_totals;

// What one transfer moved, counted also when it failed part of the way.
void count_transfer(CURL* handle) {
  curl_off_t received = 0;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK) {
    process_transfer_totals.received += received;
  }
  if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) {
    process_transfer_totals.sent += sent;
  }
}

}  // namespace

const TransferTotals& transfer_totals() { return process_transfer_totals; }

void http_session_keep_connections(HttpSession& session) {
  set_curl_option(session.handle.get(), CURLOPT_FORBID_REUSE, 0L);
}

bool last_transfer_sent_a_request() { return last_request_started != 0; }

CURLcode http_session_perform(HttpSession& session) {
  session.request_started = false;
  last_request_started = 0;
  session.connection_ready = false;
  const CURLcode result = curl_easy_perform(session.handle.get());
  count_transfer(session.handle.get());
  if (session.progress) session.progress->finish(ProgressMeter::Clock::now());
  session.request_body.clear();
  if (session.callback_failure) std::rethrow_exception(session.callback_failure);
  return result;
}

std::optional<long> parse_retry_after(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  long seconds = 0;
  const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (stop != value.data() + value.size()) return std::nullopt;
  // A count too large for a long asks for longer than any wait there is.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<long>::max();
  if (error != std::errc()) return std::nullopt;
  return seconds;
}

namespace {

std::optional<long> retry_after_of(const HttpSession& session) {
  curl_header* header = nullptr;
  if (curl_easy_header(session.handle.get(), "Retry-After", 0, CURLH_HEADER, -1, &header) !=
      CURLHE_OK) {
    return std::nullopt;
  }
  return parse_retry_after(header->value);
}

}  // namespace

RetryReason http_session_reply_retry_reason(const HttpSession& session, long code) {
  return {format_text("HTTP %ld", code), retry_after_of(session)};
}

void http_session_restart_transfer(HttpSession& session) {
  buffer_truncate(*session.response, 0);
  RedirectGuard fresh;
  fresh.first_url = session.redirect_guard.first_url;
  fresh.scope = session.redirect_guard.scope;
  session.redirect_guard = std::move(fresh);
}
