#include "service/retry_policy.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "base/diagnostics.h"
#include "service/export.h"
#include "service/http_session.h"

namespace {

std::optional<long> retry_after_of(const HttpSession& session) {
  curl_header* header = nullptr;
  if (curl_easy_header(session.handle.get(), "Retry-After", 0, CURLH_HEADER, -1, &header) !=
      CURLHE_OK) {
    return std::nullopt;
  }
  return parse_retry_after(header->value);
}

RetryReason reply_reason(const HttpSession& session, long code) {
  return {format_text("HTTP %ld", code), retry_after_of(session)};
}

}  // namespace

long retry_delay_seconds(long delay_seconds, long failed_attempt,
                         std::optional<long> retry_after_seconds) {
  long delay = std::clamp(delay_seconds, 0L, MAX_RETRY_DELAY_SECONDS);
  for (long doubling = 1; doubling < failed_attempt && delay < MAX_RETRY_DELAY_SECONDS;
       ++doubling) {
    delay = std::min(delay * 2, MAX_RETRY_DELAY_SECONDS);
  }
  if (retry_after_seconds) delay = std::max(delay, *retry_after_seconds);
  return std::min(delay, MAX_RETRY_DELAY_SECONDS);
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

bool export_code_is_retried(long code) {
  return code == 408 || code == 429 || (code >= 500 && code <= 599);
}

bool import_code_is_retried(long code) { return code == 429 || code == 503; }

void wait_seconds(long seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void run_with_retries(const RetryOptions& options,
                      const std::function<std::optional<RetryReason>()>& attempt,
                      const RetryWait& wait) {
  const long attempts = options.retries + 1;
  for (long done = 1;; ++done) {
    const std::optional<RetryReason> reason = attempt();
    if (!reason || done >= attempts) return;
    const long delay =
        retry_delay_seconds(options.delay_seconds, done, reason->retry_after_seconds);
    std::fprintf(stderr, "Retrying in %ld s (attempt %ld of %ld): %s\n", delay, done + 1, attempts,
                 reason->text.c_str());
    std::fflush(stderr);
    wait(delay);
  }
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
  return reply_reason(session, code);
}

std::optional<RetryReason> import_retry_reason(const HttpSession& session, CURLcode result) {
  if (result != CURLE_OK) {
    if (session.request_started || http_session_failure_is_lasting(session, result))
      return std::nullopt;
    return RetryReason{http_session_error_text(session, result), std::nullopt};
  }
  const long code = http_session_response_code(session);
  if (!import_code_is_retried(code)) return std::nullopt;
  return reply_reason(session, code);
}

void http_session_restart_transfer(HttpSession& session) {
  buffer_truncate(*session.response, 0);
  RedirectGuard fresh;
  fresh.first_url = session.redirect_guard.first_url;
  fresh.scope = session.redirect_guard.scope;
  session.redirect_guard = std::move(fresh);
}
