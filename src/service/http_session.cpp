#include "service/http_session.h"

#include <cstdlib>

#include "cli/diagnostics.h"

namespace {

std::unique_ptr<HttpSession> process_session;

// Corporate networks and test services bring their own certificate authority.
void set_trusted_certificates(CURL* handle) {
  const char* bundle = std::getenv("QDM_CA_BUNDLE");
  if (bundle != nullptr && *bundle != '\0') curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
}

}  // namespace

size_t response_writer(char* bytes, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<ByteBuffer*>(user);
  const size_t total = size * count;
  try {
    if (total > 0x7FFFFFFF)
      exit_with_error(EXIT_STATUS_USAGE, "Buffer too large (the limit is 2 GiB)");
    buffer_append(*buffer, bytes, static_cast<int32_t>(total));
  } catch (...) {
    // libcurl is C: the failure must not unwind through it.
    if (process_session) process_session->callback_failure = std::current_exception();
    return 0;
  }
  return total;
}

void http_session_open(const RunSettings& settings) {
  auto session = std::make_unique<HttpSession>();
  session->handle.reset(curl_easy_init());
  if (!session->handle) exit_with_error(EXIT_STATUS_USAGE, "Unable to initialize curl!");
  session->response = buffer_create(RESPONSE_BUFFER_CAPACITY);
  CURL* handle = session->handle.get();
  curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trusted_certificates(handle);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, response_writer);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, session->response.get());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  if (settings.proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxy->c_str());
    if (settings.proxy_auth)
      curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, settings.proxy_auth->c_str());
  }
  if (settings.dump_mode()) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, transfer_trace);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }
  process_session = std::move(session);
}

void http_session_close() {
  if (!process_session) return;
  process_session->response.reset();
  process_session->handle.reset();
  process_session.reset();
  curl_global_cleanup();
}

HttpSession& http_session() {
  if (!process_session) exit_with_error(EXIT_STATUS_USAGE, "Internal error");
  return *process_session;
}

CURLcode http_session_perform(HttpSession& session) {
  const CURLcode result = curl_easy_perform(session.handle.get());
  if (session.callback_failure) std::rethrow_exception(session.callback_failure);
  return result;
}
