#include "service/progress_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

TEST(ProgressText, BytesTakeTheLargestUnitThatKeepsThemBelow1024) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {MiB - 52, "1023.9 KiB"},
      {MiB - 51, "1.0 MiB"},  // would round to 1024.0 KiB
      {MiB - 1, "1.0 MiB"},
      {12 * MiB + 100 * KiB, "12.1 MiB"},
      {GiB - 1, "1.0 GiB"},
      {3 * GiB + 205 * MiB, "3.2 GiB"},
      {1024 * GiB, "1024.0 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(progress_bytes_text(bytes), text) << bytes;
}

TEST(ProgressText, RateIsBytesPerSecondAndNeverNegativeOrNotANumber) {
  EXPECT_EQ(progress_rate_text(0), "0 B/s");
  EXPECT_EQ(progress_rate_text(999.6), "1000 B/s");
  EXPECT_EQ(progress_rate_text(1536), "1.5 KiB/s");
  EXPECT_EQ(progress_rate_text(45.1 * MiB), "45.1 MiB/s");
  EXPECT_EQ(progress_rate_text(-3), "0 B/s");
  EXPECT_EQ(progress_rate_text(std::nan("")), "0 B/s");
}

TEST(ProgressText, PercentIsRoundedDownAndEmptyForAnUnknownSize) {
  const std::pair<TransferProgress, const char*> cases[] = {
      {{0, 0}, ""},           {{5, 0}, ""},         {{5, -1}, ""},           {{0, 100}, "0%"},
      {{1, 3}, "33%"},        {{999, 1000}, "99%"}, {{GiB - 1, GiB}, "99%"}, {{1000, 1000}, "100%"},
      {{1200, 1000}, "100%"},
  };
  for (const auto& [progress, text] : cases) {
    EXPECT_EQ(progress_percent_text(progress), text) << progress.done << "/" << progress.total;
  }
}

TEST(ProgressText, TimeShowsHoursOnlyWhenThereAreAny) {
  const std::pair<std::optional<int64_t>, const char*> cases[] = {
      {std::nullopt, "--:--"}, {-1, "--:--"},     {0, "0:00"},       {42, "0:42"},
      {600, "10:00"},          {3599, "59:59"},   {3600, "1:00:00"}, {3723, "1:02:03"},
      {359999, "99:59:59"},    {360000, "--:--"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(progress_time_text(seconds), text) << seconds.value_or(-99);
  }
}

TEST(ProgressText, TimeLeftNeedsASizeAndARate) {
  EXPECT_EQ(progress_time_left({500, 0}, 100), std::nullopt);
  EXPECT_EQ(progress_time_left({500, 1000}, 0), std::nullopt);
  EXPECT_EQ(progress_time_left({500, 1000}, std::nan("")), std::nullopt);
  EXPECT_EQ(progress_time_left({500, 1000}, 100), 5);
  EXPECT_EQ(progress_time_left({999, 1000}, 1000), 1);  // a part of a second left is one
  EXPECT_EQ(progress_time_left({1200, 1000}, 100), 0);
  EXPECT_EQ(progress_time_left({0, 1000 * GiB}, 1), std::nullopt);  // beyond 99 hours
}

TEST(ProgressText, UploadIsShownOnceARequestBodyGoesOut) {
  struct Case {
    int64_t download_total, download_done, upload_total, upload_done;
    TransferProgress shown;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {0, 0}},
      {4000, 1000, 0, 0, {1000, 4000}},      // export with Content-Length
      {0, 1000, 0, 0, {1000, 0}},            // export without it
      {0, 0, 8000, 0, {0, 8000}},            // import, body not yet sent
      {0, 0, 8000, 2000, {2000, 8000}},      // import under way
      {300, 300, 8000, 8000, {8000, 8000}},  // import reply arriving
      {0, 0, 0, 2000, {2000, 0}},            // a body of unknown size
  };
  for (const Case& c : cases) {
    const TransferProgress shown =
        progress_of_transfer(c.download_total, c.download_done, c.upload_total, c.upload_done);
    EXPECT_EQ(shown.done, c.shown.done);
    EXPECT_EQ(shown.total, c.shown.total);
  }
}

TEST(ProgressText, LineHoldsPercentAndTimeLeftOnlyForAKnownSize) {
  EXPECT_EQ(progress_line({MiB, 4 * MiB}, 2.0),
            "   1.0 MiB of 4.0 MiB   25%   512.0 KiB/s  0:06 left");
  EXPECT_EQ(progress_line({2 * KiB, 0}, 1.0), "   2.0 KiB     2.0 KiB/s");
  EXPECT_EQ(progress_line({0, 4 * MiB}, 0.0),
            "       0 B of 4.0 MiB    0%         0 B/s  --:-- left");
  // The widest line still fits an 80-column terminal with room to spare.
  EXPECT_LE(progress_line({1023 * GiB, 1024 * GiB}, 3.0).size(), 79u);
}

// What a meter writes, read back from a temporary file standing in for the
// terminal.
class MeterOutput {
 public:
  MeterOutput() : file_(std::tmpfile(), &std::fclose) {}
  std::FILE* file() const { return file_.get(); }
  std::string text() const {
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string text;
    for (int c; (c = std::fgetc(file_.get())) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
};

// The drawings of a meter's output: what follows each carriage return.
std::vector<std::string> drawings(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = text.find('\r');
  while (start != std::string::npos) {
    const size_t next = text.find('\r', start + 1);
    parts.push_back(text.substr(start + 1, next == std::string::npos ? next : next - start - 1));
    start = next;
  }
  return parts;
}

const ProgressMeter::Clock::time_point T0{};

TEST(ProgressMeter, ATransferOverWithinTheFirstSecondDrawsNothing) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 1000}, T0);
  meter.update({600, 1000}, T0 + 500ms);
  meter.update({1000, 1000}, T0 + 999ms);
  meter.finish(T0 + 999ms);
  EXPECT_FALSE(meter.shown());
  EXPECT_EQ(output.text(), "");
}

TEST(ProgressMeter, RedrawsAtMostFourTimesASecondAndEndsTheLine) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 1000}, T0);
  meter.update({250, 1000}, T0 + 1000ms);  // drawn
  meter.update({275, 1000}, T0 + 1100ms);
  meter.update({300, 1000}, T0 + 1249ms);
  meter.update({500, 1000}, T0 + 1250ms);  // drawn
  meter.update({1000, 1000}, T0 + 1400ms);
  EXPECT_TRUE(meter.shown());
  meter.finish(T0 + 2000ms);  // the last state, drawn
  const std::string text = output.text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const std::vector<std::string> parts = drawings(text);
  ASSERT_EQ(parts.size(), 3u) << text;
  EXPECT_EQ(parts[0], progress_line({250, 1000}, 1.0));
  EXPECT_EQ(parts[1].substr(0, progress_line({500, 1000}, 1.25).size()),
            progress_line({500, 1000}, 1.25));
  EXPECT_NE(parts[2].find("1000 B of 1000 B  100%"), std::string::npos) << parts[2];
}

TEST(ProgressMeter, AShorterLineCoversWhatWasLeftOfTheLongerOne) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 100000}, T0);
  meter.update({10, 100000}, T0 + 1s);     // hours left
  meter.update({99990, 100000}, T0 + 2s);  // one second left
  meter.finish(T0 + 2s);
  const std::vector<std::string> parts = drawings(output.text());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_LT(progress_line({99990, 100000}, 2.0).size(), parts[0].size());
  EXPECT_GE(parts[1].size(), parts[0].size());
  EXPECT_NE(parts[1].find("0:01 left "), std::string::npos) << parts[1];
}

TEST(ProgressMeter, StartsAfreshAfterATransferHasEnded) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 1000}, T0);
  meter.update({500, 1000}, T0 + 1s);
  meter.finish(T0 + 1s);
  const std::string first = output.text();
  ASSERT_FALSE(first.empty());
  // A second, short transfer: its clock starts at its own first update.
  meter.update({0, 1000}, T0 + 10s);
  meter.update({1000, 1000}, T0 + 10s + 500ms);
  meter.finish(T0 + 10s + 500ms);
  EXPECT_EQ(output.text(), first);
}

}  // namespace
