#include "base/run_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

struct ValueCase {
  const char* value;
  const char* field;
};
// An empty value becomes "-". The backslash is doubled, so that a real tab, written as "\t",
// differs from a backslash followed by "t" in the value.
const ValueCase VALUE_CASES[] = {
    {"", "-"},
    {"plain text", "plain text"},
    {"a\tb", "a\\tb"},
    {"two\nlines", "two\\nlines"},
    {"cr\r", "cr\\r"},
    {"back\\slash", "back\\\\slash"},
    {"\x01\x7f", "\\x01\\x7f"},
    {"\xc3\xa4", "\xc3\xa4"},  // UTF-8 stays as it is
};

TEST(RunLog, ValuesNeverBreakTheLineOrSplitAField) {
  for (const ValueCase& c : VALUE_CASES) EXPECT_EQ(run_log_value(c.value), c.field) << c.value;
}

TEST(RunLog, LineHoldsEveryFieldInOrder) {
  RunLogRecord record;
  record.time = "2026-12-16T21:05:03+01:00";
  record.pid = 4321;
  record.command = "export";
  record.input = "https://********@host/x";
  record.output = "out\tfile.xml";
  record.bytes_read = 1234;
  record.bytes_sent = 0;
  record.duration_ms = 56;
  record.status = 2;
  record.error = "Unable to export (404)";
  EXPECT_EQ(run_log_line(record),
            "time=2026-12-16T21:05:03+01:00\tpid=4321\tcommand=export\ttype=-\t"
            "input=https://********@host/x\toutput=out\\tfile.xml\tread=1234\tsent=0\t"
            "duration_ms=56\tstatus=2\terror=Unable to export (404)\tdelivery=-\n");
}

struct OffsetCase {
  long offset_seconds;
  const char* expected;
};
// The offset is in seconds: -19800 is -(5 * 3600 + 30 * 60), written as "-05:30" with a single
// sign for hours and minutes.
const OffsetCase OFFSET_CASES[] = {
    {3600, "2026-01-02T03:04:05+01:00"},
    {0, "2026-01-02T03:04:05+00:00"},
    {-19800, "2026-01-02T03:04:05-05:30"},
    {20700, "2026-01-02T03:04:05+05:45"},
};

TEST(RunLog, TimeCarriesItsOffsetFromUtc) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026.
  local.tm_year = 126;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 3;
  local.tm_min = 4;
  local.tm_sec = 5;
  for (const OffsetCase& c : OFFSET_CASES) {
    EXPECT_EQ(iso8601_time(local, c.offset_seconds), c.expected) << c.offset_seconds;
  }
}

TEST(RunLog, LinesAreAppendedAfterWhatTheFileHolds) {
  const qdm_test::TempDir dir;
  const std::string path = dir.write("run.log", "earlier\n");
  EXPECT_EQ(append_run_log_line(path.c_str(), "one\n"), 0);
  EXPECT_EQ(append_run_log_line(path.c_str(), "two\n"), 0);
  EXPECT_EQ(qdm_test::read_file(path), "earlier\none\ntwo\n");
}

// Runs that end at the same moment each open the log and append to it; no
// line may land inside another or over another.
TEST(RunLog, LinesAppendedAtOnceStayWholeAndNoneIsLost) {
  const qdm_test::TempDir dir;
  const std::string path = dir.file("run.log");
  constexpr int WRITERS = 8;
  constexpr int LINES = 300;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < WRITERS; ++writer) {
    // The writer number is captured by value because it changes while the threads run; the path
    // outlives them, as they are joined below.
    writers.emplace_back([&path, writer] {
      for (int n = 0; n < LINES; ++n) {
        const std::string line =
            "writer=" + std::to_string(writer) + " n=" + std::to_string(n) + std::string(200, '.');
        EXPECT_EQ(append_run_log_line(path.c_str(), line + "\n"), 0);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::istringstream lines(qdm_test::read_file(path));
  std::set<std::string> seen;
  // Exactly 200 dots must follow the numbers, so a line that was cut or mixed with another does
  // not match.
  const std::regex whole("writer=[0-9]+ n=[0-9]+\\.{200}");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    seen.insert(line);
  }
  // Writer and n make each line unique, so the set holds 8 * 300 = 2400 entries only if none was
  // lost.
  EXPECT_EQ(seen.size(), static_cast<size_t>(WRITERS * LINES));
}

TEST(RunLog, AFileThatCannotBeOpenedGivesItsError) {
  const qdm_test::TempDir dir;
  // The error number itself is returned, not -1 with errno set.
  EXPECT_EQ(append_run_log_line(dir.file("missing/run.log").c_str(), "one\n"), ENOENT);
}

}  // namespace
