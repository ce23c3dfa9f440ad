#include "service/retry_policy.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr long LONGEST = std::numeric_limits<long>::max();

struct DelayCase {
  long delay;
  long failed_attempt;
  std::optional<long> retry_after;
  long expected;
};
const DelayCase DELAY_CASES[] = {
    {10, 1, std::nullopt, 10},
    {10, 2, std::nullopt, 20},
    {10, 3, std::nullopt, 40},
    {10, 6, std::nullopt, 320},
    {10, 7, std::nullopt, 600},
    {10, 1000, std::nullopt, 600},
    {10, LONGEST, std::nullopt, 600},
    {0, 5, std::nullopt, 0},
    {1, 1, std::nullopt, 1},
    {1, 10, std::nullopt, 512},
    {600, 1, std::nullopt, 600},
    {601, 1, std::nullopt, 600},
    {LONGEST, 2, std::nullopt, 600},
    // Retry-After asks for at least its wait, never more than the cap.
    {0, 1, 30, 30},
    {10, 1, 5, 10},
    {10, 2, 35, 35},
    {10, 1, 0, 10},
    {10, 1, 9999, 600},
    {0, 1, LONGEST, 600},
};

class RetryDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelay, DoublesPerAttemptHonoursRetryAfterAndStopsAtTheCap) {
  const DelayCase& c = GetParam();
  EXPECT_EQ(retry_delay_seconds(c.delay, c.failed_attempt, c.retry_after), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryDelay, testing::ValuesIn(DELAY_CASES));

// Each attempt fails with a reason until `failures` have failed.
struct LoopCase {
  long retries;
  long delay;
  int failures;
  std::optional<long> retry_after;
  int attempts;
  std::vector<long> waits;
  std::string err;
};
const LoopCase LOOP_CASES[] = {
    {0, 10, 5, std::nullopt, 1, {}, ""},
    {3, 10, 0, std::nullopt, 1, {}, ""},
    {3, 10, 1, std::nullopt, 2, {10}, "Retrying in 10 s (attempt 2 of 4): busy\n"},
    {3,
     10,
     9,
     std::nullopt,
     4,
     {10, 20, 40},
     "Retrying in 10 s (attempt 2 of 4): busy\n"
     "Retrying in 20 s (attempt 3 of 4): busy\n"
     "Retrying in 40 s (attempt 4 of 4): busy\n"},
    {1, 0, 9, 45, 2, {45}, "Retrying in 45 s (attempt 2 of 2): busy\n"},
};

class RetryLoop : public testing::TestWithParam<LoopCase> {};

TEST_P(RetryLoop, AnnouncesWaitsAndStopsWhenDoneOrUsedUp) {
  const LoopCase& c = GetParam();
  int attempts = 0;
  std::vector<long> waits;
  testing::internal::CaptureStderr();
  run_with_retries(
      RetryOptions{c.retries, c.delay},
      [&]() -> std::optional<RetryReason> {
        if (++attempts > c.failures) return std::nullopt;
        return RetryReason{"busy", c.retry_after};
      },
      [&](long seconds) { waits.push_back(seconds); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  EXPECT_EQ(attempts, c.attempts);
  EXPECT_EQ(waits, c.waits);
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryLoop, testing::ValuesIn(LOOP_CASES));

}  // namespace
