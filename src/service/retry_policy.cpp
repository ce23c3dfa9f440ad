#include "service/retry_policy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

long retry_delay_seconds(long delay_seconds, long failed_attempt,
                         std::optional<long> retry_after_seconds) {
  long delay = std::clamp(delay_seconds, 0L, MAX_RETRY_DELAY_SECONDS);
  // With a delay of 10, the third failure doubles twice and gives 40. Stopping at the maximum also
  // keeps the product from overflowing.
  for (long doubling = 1; doubling < failed_attempt && delay < MAX_RETRY_DELAY_SECONDS;
       ++doubling) {
    delay = std::min(delay * 2, MAX_RETRY_DELAY_SECONDS);
  }
  // The cap comes after the server's wish: 120 replaces a computed 40, 5 does not, and 900 is cut
  // to 600.
  if (retry_after_seconds) delay = std::max(delay, *retry_after_seconds);
  return std::min(delay, MAX_RETRY_DELAY_SECONDS);
}

void wait_seconds(long seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void run_with_retries(const RetryOptions& options,
                      const std::function<std::optional<RetryReason>()>& attempt,
                      const RetryWait& wait) {
  const long attempts = options.retries + 1;
  for (long done = 1;; ++done) {
    const std::optional<RetryReason> reason = attempt();
    // With 2 retries there are 3 attempts, and the last failure returns without a message or a
    // wait.
    if (!reason || done >= attempts) return;
    const long delay =
        retry_delay_seconds(options.delay_seconds, done, reason->retry_after_seconds);
    std::fprintf(stderr, "Retrying in %ld s (attempt %ld of %ld): %s\n", delay, done + 1, attempts,
                 reason->text.c_str());
    std::fflush(stderr);
    wait(delay);
  }
}
