#include "service/export.h"

#include <cstring>

#include "base/diagnostics.h"

bool export_url_is_http(const char* url) {
  return std::strncmp(url, "http://", 6) == 0 || std::strncmp(url, "https://", 7) == 0;
}

bool export_code_is_accepted(const char* url, long code) {
  return export_url_is_http(url) ? code == 200 : code == 0;
}

ByteBufferPtr export_download(HttpSession& session, const char* url, const char* username,
                              const char* password) {
  CURL* handle = session.handle.get();
  // libcurl sends the credentials to the URL's host only, not to other hosts.
  http_session_set_target(session, url, RedirectScope::any_host);
  if (username != nullptr) curl_easy_setopt(handle, CURLOPT_USERNAME, username);
  if (password != nullptr) curl_easy_setopt(handle, CURLOPT_PASSWORD, password);
  ByteBufferPtr data = buffer_create(RESPONSE_BUFFER_CAPACITY);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, data.get());
  const CURLcode result = http_session_perform(session);
  if (result != CURLE_OK) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export data: %s",
                    http_session_error_text(session, result));
  }
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (!export_code_is_accepted(url, code)) {
    exit_with_error(EXIT_STATUS_TRANSFER, "Unable to export (%d)", static_cast<int>(code));
  }
  buffer_finish_text(*data);
  return data;
}
