// Runs as a scheduler starts them: several at once on the same input, on
// files that are still being written, against a service that counts the
// envelopes it receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::RecordedRequest;
using qdm_standin::StandinService;

class ScheduledJobs : public ::testing::Test {
 protected:
  RunResult import(const std::string& file, std::vector<std::string> before = {},
                   std::vector<std::string> after = {}) {
    std::vector<std::string> args{"--svc-url", service_.base_url()};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"import:employee", "-u", "demo", "-p", "pw", "staffing-xml", file});
    args.insert(args.end(), after.begin(), after.end());
    return run_qdm(args);
  }

  StandinService service_{false};
  TempDir dir_;
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
};

// The service holds the first envelope unanswered until the test lets it go,
// so that the first run is still at work while the second one starts.
class HeldReply {
 public:
  explicit HeldReply(StandinService& service) {
    service.on_import([this](const RecordedRequest&) {
      if (held_.exchange(true)) return;
      arrived_.set_value();
      released_.wait();
    });
  }
  void wait_for_request() { arrived_.get_future().wait(); }
  void release() { release_.set_value(); }

 private:
  std::atomic<bool> held_{false};
  std::promise<void> arrived_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(ScheduledJobs, ASecondRunOnAnInputInUseEndsBeforeSendingAnything) {
  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  HeldReply held(service_);
  std::future<RunResult> first = std::async(std::launch::async, [&] {
    return import(xml_, {}, {"-M", archive.string()});
  });
  held.wait_for_request();
  const RunResult second = import(xml_, {}, {"-M", archive.string()});
  held.release();
  const RunResult first_run = first.get();

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "ERROR: The specified file is being imported by another run: " + xml_ + "\n");
  EXPECT_EQ(first_run.status, 0) << first_run.err;
  EXPECT_EQ(service_.requests().size(), 1u);
  // The run that holds the lock still moves the file.
  EXPECT_FALSE(fs::exists(xml_));
  EXPECT_EQ(read_file((archive / "staff.xml").string()), "<a>1</a>\n");
}

TEST_F(ScheduledJobs, TheLockEndsWithTheRun) {
  for (int run = 0; run < 2; ++run) {
    const RunResult result = import(xml_);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  EXPECT_EQ(service_.requests().size(), 2u);
}

// The file's modification time against --min-age; no clock is waited for.
struct MinAgeCase {
  const char* name;
  const char* min_age;
  std::chrono::seconds written_ago;
  bool refused;
};
const MinAgeCase MIN_AGE_CASES[] = {
    {"just_written", "3600", std::chrono::seconds(0), true},
    {"an_hour_short", "7200", std::chrono::seconds(3600), true},
    {"old_enough", "3600", std::chrono::seconds(7200), false},
    {"written_ahead_of_the_clock", "60", std::chrono::seconds(-3600), true},
    {"off", "0", std::chrono::seconds(-3600), false},
};

class MinAge : public ScheduledJobs, public testing::WithParamInterface<MinAgeCase> {};

TEST_P(MinAge, RefusesAFileWrittenTooRecentlyBeforeSending) {
  const MinAgeCase& c = GetParam();
  fs::last_write_time(xml_, fs::file_time_type::clock::now() - c.written_ago);
  const RunResult run = import(xml_, {"--min-age", c.min_age}, {"-D"});
  if (!c.refused) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(service_.requests().size(), 1u);
    return;
  }
  EXPECT_EQ(run.status, 1);
  std::smatch age;
  const std::string prefix = "ERROR: The specified file is still being written: " + xml_;
  ASSERT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
  const std::string rest = run.err.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, age, std::regex(R"( \(changed (\d+) s ago\)\n)"))) << rest;
  const long reported = std::stol(age[1]);
  const long expected = std::max<long>(0, c.written_ago.count());
  // The run starts a moment after the time was set.
  EXPECT_GE(reported, expected);
  EXPECT_LE(reported, expected + 60);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(fs::exists(xml_));
}

INSTANTIATE_TEST_SUITE_P(Cases, MinAge, testing::ValuesIn(MIN_AGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScheduledJobs, AMinimumAgeThatIsNoWholeNumberIsRefused) {
  for (const char* value : {"-1", "1.5", "soon", ""}) {
    const RunResult run = import(xml_, {"--min-age", value});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("ERROR: Invalid minimum age specified: ") + value + "\n");
  }
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
