// When a failed transfer is tried again, and how long the program waits first.
// An export is a GET and may be repeated; an import is repeated only where the
// service cannot have taken the data, so that nothing is ever imported twice.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct HttpSession;

inline constexpr long DEFAULT_RETRY_DELAY_SECONDS = 10;
inline constexpr long MAX_RETRY_DELAY_SECONDS = 600;

struct RetryOptions {
  long retries = 0;  // attempts after the first
  long delay_seconds = DEFAULT_RETRY_DELAY_SECONDS;
};

// Why an attempt may be tried again, and the server's own wish for the wait.
struct RetryReason {
  std::string text;
  std::optional<long> retry_after_seconds;
};

// The wait after failed attempt `failed_attempt` (1 for the first): the delay
// doubles with each attempt, a Retry-After longer than that is honoured, and
// no wait is longer than MAX_RETRY_DELAY_SECONDS.
long retry_delay_seconds(long delay_seconds, long failed_attempt,
                         std::optional<long> retry_after_seconds);

// The seconds of a Retry-After value; nothing for its date form or for text
// that is no count of seconds.
std::optional<long> parse_retry_after(std::string_view value);

// The reply codes worth another attempt: a GET may be repeated after any
// temporary refusal; an import only after those that say the service took
// nothing.
bool export_code_is_retried(long code);
bool import_code_is_retried(long code);

using RetryWait = std::function<void(long seconds)>;
void wait_seconds(long seconds);

// Runs `attempt` until it gives no reason to try again or the retries are
// used up, announcing each retry on stderr and waiting before it.
void run_with_retries(const RetryOptions& options,
                      const std::function<std::optional<RetryReason>()>& attempt,
                      const RetryWait& wait = wait_seconds);

// Why a finished export transfer may be repeated. Bytes that already reached
// the output are only repeated when the output can start again.
std::optional<RetryReason> export_retry_reason(const HttpSession& session, const char* url,
                                               CURLcode result, bool output_can_restart);

// Why a finished import transfer may be repeated: a transfer failure only
// while no request had gone out, or a reply that says the service took nothing.
std::optional<RetryReason> import_retry_reason(const HttpSession& session, CURLcode result);

// Readies the session for the same transfer again: the response, and the
// redirect rules as at the first request.
void http_session_restart_transfer(HttpSession& session);
