// The export download.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "base/byte_buffer.h"
#include "service/http_session.h"

// True when the URL counts as an HTTP URL for the response code rule: its
// first six characters are "http:/" or its first seven are "https:/".
bool export_url_is_http(const char* url);
// Whether the response code is the one the URL's scheme must give.
bool export_code_is_accepted(const char* url, long code);

// The reply codes worth another attempt: a GET may be repeated after any
// temporary refusal.
bool export_code_is_retried(long code);

// Why a finished export transfer may be repeated. Bytes that already reached
// the output are only repeated when the output can start again.
std::optional<RetryReason> export_retry_reason(const HttpSession& session, const char* url,
                                               CURLcode result, bool output_can_restart);

// Takes the body of the accepted response piece by piece, as it arrives. A
// failure it raises aborts the transfer and ends the run.
using DownloadSink = std::function<void(const char* data, size_t size)>;

// Drops what the sink took so far, before a retried download hands it the
// body again from its first byte.
using DownloadRestart = std::function<void()>;

// Downloads `url` with the session, sending the user name and password (each
// nullptr: none) to the URL's host only, and hands the body to `sink`; bodies
// of responses with another code are dropped. Ends the run with status 2 when
// the transfer fails or its response code is not the accepted one. Without
// `restart`, a transfer that failed after body bytes reached the sink is not
// retried.
void export_download_into(HttpSession& session, const char* url, const char* username,
                          const char* password, const DownloadSink& sink,
                          const DownloadRestart& restart = {});

// The same download collected in one buffer (text convention), reserved from
// the announced length when the server gives one.
ByteBufferPtr export_download(HttpSession& session, const char* url, const char* username,
                              const char* password);
