// How often a failed transfer is tried again, and how long the program waits
// before each attempt. Whether a failure is worth another attempt is judged
// beside each transfer (export.h, import_reply.h).
#pragma once

#include <functional>
#include <optional>
#include <string>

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

using RetryWait = std::function<void(long seconds)>;
void wait_seconds(long seconds);

// Runs `attempt` until it gives no reason to try again or the retries are
// used up, announcing each retry on stderr and waiting before it.
void run_with_retries(const RetryOptions& options,
                      const std::function<std::optional<RetryReason>()>& attempt,
                      const RetryWait& wait = wait_seconds);
