// The one HTTP session of the process: a libcurl easy handle configured once,
// plus the buffer that receives the response body.
#pragma once

#include <curl/curl.h>

#include <exception>
#include <memory>

#include "base/byte_buffer.h"
#include "cli/run_settings.h"

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlHeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

inline constexpr int32_t RESPONSE_BUFFER_CAPACITY = 0x2000000;
inline constexpr const char* USER_AGENT = "quorvia-data-manager/1.20.0-20251213";

struct HttpSession {
  CurlHandle handle{nullptr, &curl_easy_cleanup};
  ByteBufferPtr response;
  // A failure raised inside the write callback, re-raised after the transfer.
  std::exception_ptr callback_failure;
};

// Opens the process-wide session for `settings` (proxy, proxy credentials,
// dump mode). Ends the run with status 1 when libcurl gives no handle.
void http_session_open(const RunSettings& settings);
void http_session_close();
HttpSession& http_session();

// Appends the received bytes to the ByteBuffer given as write data.
size_t response_writer(char* bytes, size_t size, size_t count, void* user);

// curl_easy_perform on the session's handle; a failure of the write callback
// is re-raised here.
CURLcode http_session_perform(HttpSession& session);
