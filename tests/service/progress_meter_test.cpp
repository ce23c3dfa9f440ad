#include "service/progress_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/test_support.h"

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
      {0, 0, 0, 0, {0, 0, false}},
      {4000, 1000, 0, 0, {1000, 4000, false}},      // export with Content-Length
      {0, 1000, 0, 0, {1000, 0, false}},            // export without it
      {0, 0, 8000, 0, {0, 8000, false}},            // import, body not yet sent
      {0, 0, 8000, 2000, {2000, 8000, false}},      // import under way
      {0, 0, 8000, 8000, {8000, 8000, true}},       // import sent, the service at work
      {0, 300, 8000, 8000, {8000, 8000, false}},    // import reply arriving, size unknown
      {300, 300, 8000, 8000, {8000, 8000, false}},  // import reply arrived
      {0, 0, 0, 2000, {2000, 0, false}},            // a body of unknown size
  };
  for (const Case& c : cases) {
    const TransferProgress shown =
        progress_of_transfer(c.download_total, c.download_done, c.upload_total, c.upload_done);
    EXPECT_EQ(shown.done, c.shown.done) << c.upload_done << " " << c.download_done;
    EXPECT_EQ(shown.total, c.shown.total) << c.upload_done << " " << c.download_done;
    EXPECT_EQ(shown.awaiting_reply, c.shown.awaiting_reply)
        << c.upload_done << " " << c.download_done;
  }
}

// An envelope of 100 bytes of text, a file of 300 bytes as 400 Base64 bytes,
// 50 bytes of text, a ZIP of 30 bytes as 40 Base64 bytes and 10 bytes of text.
const BodyLayout ENVELOPE = {{100, 0}, {400, 300}, {50, 0}, {40, 30}, {10, 0}};

TEST(ProgressText, AnUploadCountsTheDataItsBodyCarries) {
  const std::pair<int64_t, int64_t> cases[] = {
      {-1, 0},    {0, 0},     {100, 0},   {104, 3},   {300, 150},  {500, 300},
      {550, 300}, {570, 315}, {590, 330}, {600, 330}, {9999, 330},
  };
  for (const auto& [body_done, data_done] : cases) {
    EXPECT_EQ(data_bytes_carried(ENVELOPE, body_done), data_done) << body_done;
  }
  EXPECT_EQ(data_bytes_total(ENVELOPE), 330);
  EXPECT_EQ(data_bytes_total({}), 0);
}

TEST(ProgressText, AnImportOfA300MiBFileShowsTheFileNotItsEncoding) {
  const int64_t file = 300 * MiB;
  // Lines and their ends, made even so that half the body holds half the file.
  const int64_t encoded = (file / 3 * 4 + file / 57) / 2 * 2;
  const BodyLayout body = {{900, 0}, {encoded, file}, {120, 0}};
  const int64_t body_total = 900 + encoded + 120;
  const TransferProgress half = progress_of_transfer(0, 0, body_total, 900 + encoded / 2, body);
  EXPECT_EQ(half.total, file);
  EXPECT_EQ(half.done, file / 2);
  EXPECT_FALSE(half.awaiting_reply);
  const MeterReading reading{10.0, 15.0 * MiB, 0, false};
  EXPECT_EQ(progress_line(half, reading),
            " 150.0 MiB of 300.0 MiB   50%  15.0 MiB/s now  15.0 MiB/s avg  0:10 left");
  const TransferProgress sent = progress_of_transfer(0, 0, body_total, body_total, body);
  EXPECT_EQ(sent.done, file);
  EXPECT_TRUE(sent.awaiting_reply);
}

TEST(ProgressText, LineSaysWhatTheTransferIsDoing) {
  struct Case {
    TransferProgress progress;
    MeterReading reading;
    const char* line;
  };
  const Case cases[] = {
      // Moving: the current rate and the time left it gives, the average beside it.
      {{MiB, 4 * MiB},
       {2.0, 256.0 * KiB, 0.1, false},
       "   1.0 MiB of 4.0 MiB   25%  256.0 KiB/s now  512.0 KiB/s avg  0:12 left"},
      {{2 * KiB, 0}, {1.0, 4.0 * KiB, 0, false}, "   2.0 KiB  4.0 KiB/s now  2.0 KiB/s avg"},
      {{0, 4 * MiB},
       {0.0, 0, 0, false},
       "       0 B of 4.0 MiB    0%  0 B/s now  0 B/s avg  --:-- left"},
      // Just under five seconds without a byte is not yet a stall.
      {{MiB, 4 * MiB},
       {9.0, 100.0 * KiB, 4.99, false},
       "   1.0 MiB of 4.0 MiB   25%  100.0 KiB/s now  113.8 KiB/s avg  0:31 left"},
      {{MiB, 4 * MiB},
       {9.0, 0, 5.0, false},
       "   1.0 MiB of 4.0 MiB   25%  stalled for 0:05  113.8 KiB/s avg"},
      {{2 * KiB, 0}, {100.0, 0, 75.5, false}, "   2.0 KiB  stalled for 1:15  20 B/s avg"},
      // Sent whole: the service has the turn, however long it takes.
      {{4 * MiB, 4 * MiB, true},
       {8.0, 0, 6.0, false},
       "   4.0 MiB of 4.0 MiB  100%  512.0 KiB/s avg  waiting for the service"},
      // The last line: how long it all took.
      {{4 * MiB, 4 * MiB},
       {8.7, 0, 0, true},
       "   4.0 MiB of 4.0 MiB  100%  470.8 KiB/s avg  0:08 elapsed"},
      {{4 * MiB, 4 * MiB, true},
       {3725.0, 0, 3000, true},
       "   4.0 MiB of 4.0 MiB  100%  1.1 KiB/s avg  1:02:05 elapsed"},
      {{3 * KiB, 0}, {61.0, 0, 70, true}, "   3.0 KiB  50 B/s avg  1:01 elapsed"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.progress, c.reading), c.line);
}

TEST(ProgressText, TheWidestLinesFitAnEightyColumnTerminal) {
  const TransferProgress huge{1023 * GiB, 1024 * GiB};
  const MeterReading readings[] = {
      {3.0, 1023.9 * MiB, 0, false},  // rates of 12 characters, a short time left
      {3.0, 29.0 * MiB, 0, false},    // a time left of 8 characters
      {3.0, 290.0 * MiB, 0, false},   // of 7
      {3.0, 0, 359999.0, false},      // stalled for 99 hours
      {359999.0, 0, 0, true},         // 99 hours elapsed
  };
  for (const MeterReading& reading : readings) {
    EXPECT_LE(progress_line(huge, reading).size(), 79u) << progress_line(huge, reading);
  }
  const TransferProgress sent{1023 * GiB, 1024 * GiB, true};
  EXPECT_LE(progress_line(sent, {1.0, 0, 0, false}).size(), 79u);
}

// What a meter writes, read back from a temporary file standing in for the
// terminal.
class MeterOutput {
 public:
  MeterOutput() : file_(qdm_test::temporary_stream()) {}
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

// A drawing without the padding over the one before and the end of the line.
std::string trimmed(const std::string& drawing) {
  const size_t end = drawing.find_last_not_of(" \n");
  return end == std::string::npos ? "" : drawing.substr(0, end + 1);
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
  EXPECT_EQ(parts[0], "     250 B of 1000 B   25%  250 B/s now  250 B/s avg  0:03 left");
  EXPECT_EQ(parts[1], "     500 B of 1000 B   50%  400 B/s now  400 B/s avg  0:02 left");
  // The last line ends with how long the transfer took, padded over the one before.
  EXPECT_EQ(trimmed(parts[2]), "    1000 B of 1000 B  100%  500 B/s avg  0:02 elapsed");
}

TEST(ProgressMeter, AShorterLineCoversWhatWasLeftOfTheLongerOne) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 10 * MiB}, T0);
  meter.update({KiB, 10 * MiB}, T0 + 1s);             // hours left
  meter.update({10 * MiB, 10 * MiB, true}, T0 + 2s);  // sent: a shorter line
  meter.finish(T0 + 2s);
  const std::vector<std::string> parts = drawings(output.text());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[0].find(" left"), std::string::npos) << parts[0];
  EXPECT_EQ(parts[1].size(), parts[0].size());
  EXPECT_NE(parts[1].find("waiting for the service "), std::string::npos) << parts[1];
}

// Ten seconds at 1 MiB/s, then five at 100 KiB/s: the current rate has
// followed the change, the average has not.
TEST(ProgressMeter, TheCurrentRateIsThatOfTheLastFiveSeconds) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  int64_t done = 0;
  auto now = T0;
  meter.update({done, 20 * MiB}, now);
  // A count every quarter of a second, so that one is drawn at 15 s sharp.
  for (int quarter = 1; quarter <= 40; ++quarter)
    meter.update({done += MiB / 4, 20 * MiB}, now += 250ms);
  for (int quarter = 1; quarter <= 20; ++quarter)
    meter.update({done += 25 * KiB, 20 * MiB}, now += 250ms);
  const std::vector<std::string> parts = drawings(output.text());
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(trimmed(parts.back()),
            "  10.5 MiB of 20.0 MiB   52%  100.0 KiB/s now  716.0 KiB/s avg  1:38 left");
}

TEST(ProgressMeter, FiveSecondsWithoutAByteShowAStall) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  meter.update({0, 4 * MiB}, T0);
  meter.update({MiB, 4 * MiB}, T0 + 2s);
  // libcurl keeps calling while nothing moves.
  for (auto now = T0 + 2s; now <= T0 + 7s; now += 250ms) meter.update({MiB, 4 * MiB}, now);
  std::vector<std::string> parts = drawings(output.text());
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts[parts.size() - 2].find("stalled"), std::string::npos) << parts[parts.size() - 2];
  EXPECT_EQ(trimmed(parts.back()),
            "   1.0 MiB of 4.0 MiB   25%  stalled for 0:05  146.3 KiB/s avg");
  // A byte moving again ends the stall.
  meter.update({MiB + 1, 4 * MiB}, T0 + 7250ms);
  parts = drawings(output.text());
  EXPECT_EQ(parts.back().find("stalled"), std::string::npos) << parts.back();
  EXPECT_NE(parts.back().find(" now  "), std::string::npos) << parts.back();
}

TEST(ProgressMeter, ABodySentWholeWaitsForTheServiceNotAStall) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  const int64_t body = 1000;
  const BodyLayout layout = {{body, 750}};
  meter.update(progress_of_transfer(0, 0, body, 0, layout), T0);
  meter.update(progress_of_transfer(0, 0, body, body, layout), T0 + 1s);
  meter.update(progress_of_transfer(0, 0, body, body, layout), T0 + 30s);
  std::vector<std::string> parts = drawings(output.text());
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(trimmed(parts[1]), "     750 B of 750 B  100%  25 B/s avg  waiting for the service");
  // The reply ends the wait; the last line says how long it all took.
  meter.update(progress_of_transfer(200, 200, body, body, layout), T0 + 31s);
  meter.finish(T0 + 31s + 500ms);
  parts = drawings(output.text());
  EXPECT_EQ(trimmed(parts.back()), "     750 B of 750 B  100%  24 B/s avg  0:31 elapsed");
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

// An upload that stopped partway, then the service's reply: the reply is the
// transfer moving again, from its first byte to its last.
TEST(ProgressMeter, TheReplyBeginningEndsAStall) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  const int64_t body = 4 * MiB;
  auto now = T0;
  meter.update(progress_of_transfer(0, 0, body, 0), now);
  meter.update(progress_of_transfer(0, 0, body, MiB), now += 1s);
  for (int quarter = 1; quarter <= 28; ++quarter) {
    meter.update(progress_of_transfer(0, 0, body, MiB), now += 250ms);
  }
  std::vector<std::string> parts = drawings(output.text());
  ASSERT_FALSE(parts.empty());
  EXPECT_NE(parts.back().find("stalled for 0:07"), std::string::npos) << parts.back();
  // The reply comes in slowly, for longer than a stall takes.
  for (int64_t received = 100; received <= 3000; received += 100) {
    meter.update(progress_of_transfer(5000, received, body, MiB), now += 250ms);
    parts = drawings(output.text());
    EXPECT_EQ(parts.back().find("stalled"), std::string::npos) << received << parts.back();
  }
}

// The first attempt sent 256 KiB slowly before a redirect; the second is
// faster and past that count by the next report, so only being told of the
// restart keeps the slow seconds out of the rate now.
TEST(ProgressMeter, ABodySentAgainStartsTheRateOver) {
  MeterOutput output;
  ProgressMeter meter(output.file());
  int64_t done = 0;
  auto now = T0;
  meter.update({done, 8 * MiB}, now);
  for (int quarter = 1; quarter <= 16; ++quarter)
    meter.update({done += 16 * KiB, 8 * MiB}, now += 250ms);
  meter.restart_body(now);
  done = 0;
  for (int quarter = 1; quarter <= 8; ++quarter)
    meter.update({done += 256 * KiB, 8 * MiB}, now += 250ms);
  const std::vector<std::string> parts = drawings(output.text());
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(trimmed(parts.back()),
            "   2.0 MiB of 8.0 MiB   25%  1.0 MiB/s now  341.3 KiB/s avg  0:06 left");
}

// The widest lines on narrower terminals: the average goes first, then the
// rate now; the bytes and the size stay longest.
TEST(ProgressText, ALineKeepsWithinTheWidthItIsGiven) {
  const TransferProgress huge{1023 * GiB, 1024 * GiB};
  const MeterReading moving{3.0, 290.0 * MiB, 0, false};
  const std::string whole = progress_line(huge, moving);
  EXPECT_EQ(progress_line_within(huge, moving, 200), whole);
  const std::string at_59 = progress_line_within(huge, moving, 59);
  EXPECT_EQ(at_59, "1023.0 GiB of 1024.0 GiB   99%  290.0 MiB/s now  0:04 left");
  EXPECT_EQ(progress_line_within(huge, moving, 41), "1023.0 GiB of 1024.0 GiB   99%  0:04 left");
  EXPECT_EQ(progress_line_within(huge, moving, 40), "1023.0 GiB of 1024.0 GiB   99%");
  EXPECT_EQ(progress_line_within(huge, moving, 20), "1023.0 GiB of 1024.0");
  const MeterReading stalled{3.0, 0, 359999.0, false};
  EXPECT_EQ(progress_line_within(huge, stalled, 59),
            "1023.0 GiB of 1024.0 GiB   99%  stalled for 99:59:59");
  for (size_t width = 1; width <= 80; ++width) {
    for (const MeterReading& reading : {moving, stalled, MeterReading{359999.0, 0, 0, true}}) {
      EXPECT_LE(progress_line_within(huge, reading, width).size(), width);
    }
  }
}

TEST(ProgressMeter, NoDrawingReachesTheTerminalsLastColumn) {
  for (const size_t columns : {size_t{80}, size_t{60}, size_t{24}}) {
    MeterOutput output;
    ProgressMeter meter(output.file(), [columns] { return std::optional<size_t>(columns); });
    int64_t done = 0;
    auto now = T0;
    meter.update({done, 1024 * GiB}, now);
    for (int quarter = 1; quarter <= 12; ++quarter)
      meter.update({done += GiB, 1024 * GiB}, now += 250ms);
    meter.update({done, 1024 * GiB, true}, now += 250ms);
    meter.finish(now += 250ms);
    const std::vector<std::string> parts = drawings(output.text());
    ASSERT_GE(parts.size(), 3u) << columns;
    for (const std::string& part : parts) {
      const size_t width = part.back() == '\n' ? part.size() - 1 : part.size();
      EXPECT_LT(width, columns) << part;
    }
  }
}

}  // namespace
