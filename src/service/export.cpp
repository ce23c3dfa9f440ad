#include "service/export.h"

#include <cstring>
#include <limits>

#include "base/diagnostics.h"
#include "service/retry_policy.h"

namespace {

// Receive pieces: libcurl's default of 16 KiB costs a call and a copy per
// piece of a download of hundreds of megabytes.
constexpr long DOWNLOAD_BUFFER_SIZE = 512 * 1024;

struct DownloadTarget {
  HttpSession* session;
  const char* url;
  const DownloadSink* sink;
  bool delivered = false;  // some of the body reached the sink
};

// The body of a response that will fail the export anyway is not kept.
bool body_is_wanted(const DownloadTarget& target) {
  return export_code_is_accepted(target.url, http_session_response_code(*target.session));
}

size_t download_writer(char* bytes, size_t size, size_t count, void* user) {
  auto& target = *static_cast<DownloadTarget*>(user);
  const size_t total = size * count;
  try {
    if (total > 0 && body_is_wanted(target)) {
      target.delivered = true;
      (*target.sink)(bytes, total);
    }
  } catch (...) {
    // libcurl is C: the failure must not unwind through it.
    target.session->callback_failure = std::current_exception();
    return 0;
  }
  return total;
}

// Room for the whole announced body at once, so the buffer never grows by
// copying; the usual start capacity when the length is unknown or too large.
int32_t download_capacity(HttpSession& session) {
  curl_off_t announced = -1;
  curl_easy_getinfo(session.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  // One byte more for the terminating zero byte of the text convention.
  const curl_off_t limit = std::numeric_limits<int32_t>::max() - 2;
  if (announced < RESPONSE_BUFFER_CAPACITY || announced > limit) return RESPONSE_BUFFER_CAPACITY;
  return static_cast<int32_t>(announced + 1);
}

}  // namespace

bool export_url_is_http(const char* url) {
  return std::strncmp(url, "http://", 6) == 0 || std::strncmp(url, "https://", 7) == 0;
}

bool export_code_is_accepted(const char* url, long code) {
  return export_url_is_http(url) ? code == 200 : code == 0;
}

bool export_code_is_retried(long code) {
  return code == 408 || code == 429 || (code >= 500 && code <= 599);
}

std::optional<RetryReason> export_retry_reason(const HttpSession& session, const char* url,
                                               CURLcode result, bool output_can_restart) {
  if (result != CURLE_OK) {
    if (http_session_failure_is_lasting(session, result) || !output_can_restart)
      return std::nullopt;
    return RetryReason{http_session_error_text(session, result), std::nullopt};
  }
  if (!export_url_is_http(url)) return std::nullopt;
  const long code = http_session_response_code(session);
  if (!export_code_is_retried(code)) return std::nullopt;
  return http_session_reply_retry_reason(session, code);
}

void export_download_into(HttpSession& session, const char* url, const char* username,
                          const char* password, const DownloadSink& sink,
                          const DownloadRestart& restart) {
  CURL* handle = session.handle.get();
  // libcurl sends the credentials to the URL's host only, not to other hosts.
  http_session_set_target(session, url, RedirectScope::any_host);
  if (username != nullptr) set_curl_option(handle, CURLOPT_USERNAME, username);
  if (password != nullptr) set_curl_option(handle, CURLOPT_PASSWORD, password);
  DownloadTarget target{&session, url, &sink};
  set_curl_option(handle, CURLOPT_WRITEFUNCTION, download_writer);
  set_curl_option(handle, CURLOPT_WRITEDATA, &target);
  set_curl_option(handle, CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER_SIZE);
  CURLcode result = CURLE_OK;
  run_with_retries(session.retry, [&]() -> std::optional<RetryReason> {
    result = http_session_perform(session);
    const bool can_restart = !target.delivered || restart;
    std::optional<RetryReason> reason = export_retry_reason(session, url, result, can_restart);
    if (reason && target.delivered) restart();
    if (reason) http_session_restart_transfer(session);
    target.delivered = false;
    return reason;
  });
  set_curl_option(handle, CURLOPT_WRITEFUNCTION, response_writer);
  set_curl_option(handle, CURLOPT_WRITEDATA, session.response.get());
  if (result != CURLE_OK) {
    const char* text = http_session_error_text(session, result);
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export data: %s%s", text,
                    http_session_failure_detail(session, result, text).c_str());
  }
  const long code = http_session_response_code(session);
  if (!export_code_is_accepted(url, code)) {
    const bool login_given = username != nullptr || url_without_credentials(url) != url;
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export (%d)%s", static_cast<int>(code),
                    http_status_hint(session, code, login_given).c_str());
  }
}

ByteBufferPtr export_download(HttpSession& session, const char* url, const char* username,
                              const char* password) {
  ByteBufferPtr data;
  const DownloadSink collect = [&](const char* bytes, size_t size) {
    if (!data) data = buffer_create(download_capacity(session));
    buffer_append(*data, bytes, static_cast<int64_t>(size));
  };
  const DownloadRestart start_again = [&] { data.reset(); };
  export_download_into(session, url, username, password, collect, start_again);
  if (!data) data = buffer_create(RESPONSE_BUFFER_CAPACITY);
  buffer_finish_text(*data);
  return data;
}
