// Runs as a scheduler starts them: several at once on the same input, on
// files that are still being written, against a service that counts the
// envelopes it receives.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_port.h"
#include "standin/scripted_server.h"
#include "standin/standin_service.h"
#include "support/default_interrupts.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::RecordedRequest;
using qdm_standin::scripted_broken_download;
using qdm_standin::scripted_import_accepted;
using qdm_standin::scripted_reply;
using qdm_standin::ScriptedReply;
using qdm_standin::ScriptedServer;
using qdm_standin::StandinService;

// Fixture for runs against a counting service. GoogleTest builds it anew for each test, so
// `service_.requests()` starts empty and a count such as `1u` covers that test alone. The members
// are built in declaration order, and `xml_` is written through `dir_`, so `dir_` has to stay
// above it.
class ScheduledJobs : public ::testing::Test {
 protected:
  // Puts `before` ahead of the command word, where global options such as `--min-age` and
  // `--log-file` go, and `after` behind the input file, where command options such as `-M` and
  // `-D` go. It returns only when the run has ended, so a test that needs two runs at once calls
  // it from another thread.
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
  // The archive test compares the moved file with exactly this content, so the two change
  // together.
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
};

// The service holds the first envelope (or the first file request)
// unanswered until the test lets it go, so that the first run is still at
// work while the test acts. The service's threads share the state with the
// test: a request may still be on its way out of the hold, or a later one
// arrive, when the test's HeldReply is gone.
class HeldReply {
 public:
  // Chooses which request the hold is hooked to: the envelope of an import, or the download an
  // export asks for.
  enum class Held { imports, files };
  explicit HeldReply(StandinService& service, Held what = Held::imports)
      : state_(std::make_shared<State>()) {
    // The lambda copies the shared pointer, so the state lives as long as the service keeps the
    // handler, even after the HeldReply is destroyed.
    auto hold = [state = state_](const RecordedRequest&) {
      // `exchange` returns the old value: the first request sees false and goes on to wait, a
      // later one sees true and is answered at once. That lets a second run finish while the first
      // is held, and keeps `arrived.set_value()` from running twice, which would throw.
      if (state->held.exchange(true)) return;
      // Signalled before the wait, so that the test wakes while this request is still without its
      // answer.
      state->arrived.set_value();
      state->released.wait();
    };
    if (what == Held::files) {
      service.on_file_request(hold);
    } else {
      service.on_import(hold);
    }
  }
  // Returns when the first request has reached the service. The shared future stays ready after
  // that, so a further call returns at once.
  void wait_for_request() { state_->arrived_seen.wait(); }
  // Call it exactly once: a second `set_value` throws, and until the first the handler stays
  // blocked in `released.wait()`. A test that waits for the held run to end has to release it
  // first.
  void release() { state_->release.set_value(); }

 private:
  // Each future is taken from the promise declared just above it, so the order of the members
  // matters. `get_future` may be called only once per promise; the shared futures are what allows
  // more than one wait on the same event.
  struct State {
    std::atomic<bool> held{false};
    std::promise<void> arrived;
    std::shared_future<void> arrived_seen = arrived.get_future().share();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_;
};

// Two runs of the same command on one file. The first is parked at the service with its lock held,
// the second runs from start to end in that time, and only then is the first let go.
TEST_F(ScheduledJobs, ASecondRunOnAnInputInUseEndsBeforeSendingAnything) {
  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  HeldReply held(service_);
  // `import` blocks until its run is over, so the first run needs a thread of its own;
  // `std::launch::async` makes sure it starts now and not at `get()`.
  std::future<RunResult> first = std::async(std::launch::async, [&] {
    return import(xml_, {}, {"-M", archive.string()});
  });
  // The first run's request is at the service from here on, so it is past taking the lock. Started
  // earlier, the second run might win the lock itself.
  held.wait_for_request();
  const RunResult second = import(xml_, {}, {"-M", archive.string()});
  // Has to come before `first.get()`: the first run cannot end without its reply, and the test
  // would wait forever.
  held.release();
  const RunResult first_run = first.get();

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "ERROR: The specified file is being imported by another run: " + xml_ + "\n");
  EXPECT_EQ(first_run.status, 0) << first_run.err;
  // The hold stops only the first request, so a second envelope would have been answered and
  // counted here as 2.
  EXPECT_EQ(service_.requests().size(), 1u);
  // The run that holds the lock still moves the file.
  EXPECT_FALSE(fs::exists(xml_));
  EXPECT_EQ(read_file((archive / "staff.xml").string()), "<a>1</a>\n");
}

// Neither run gets `-M` or `-D`, so the file stays in place for the second one. A lock that
// outlived the first run would make the second end with status 1 and leave the count at 1.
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
  // Age of the file at the start of the run; a negative value puts the modification time in the
  // future.
  std::chrono::seconds written_ago;
  bool refused;
};
// The age has to reach the minimum: 3600 seconds against 7200 is refused, 7200 against 3600
// passes. A file dated ahead of the clock counts as too young even for 60 seconds, while a minimum
// of 0 turns the check off and lets the same file through.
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
  // Sets the age instead of waiting for it. For `written_ago` = -3600 the subtraction gives a time
  // one hour ahead.
  fs::last_write_time(xml_, fs::file_time_type::clock::now() - c.written_ago);
  // `-D` deletes the input after an import, so the check at the end that the file still exists
  // shows that a refused run left it alone.
  const RunResult run = import(xml_, {"--min-age", c.min_age}, {"-D"});
  if (!c.refused) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(service_.requests().size(), 1u);
    return;
  }
  EXPECT_EQ(run.status, 1);
  std::smatch age;
  const std::string prefix = "ERROR: The specified file is still being written: " + xml_;
  // Stops the test here on a mismatch, because the `substr(prefix.size())` that follows throws
  // when the message is shorter than the prefix.
  ASSERT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
  const std::string rest = run.err.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, age, std::regex(R"( \(changed (\d+) s ago\)\n)"))) << rest;
  const long reported = std::stol(age[1]);
  // A file from the future is reported as 0 seconds old, not as a negative age: -3600 gives an
  // expected value of 0.
  const long expected = std::max<long>(0, c.written_ago.count());
  // The run starts a moment after the time was set.
  EXPECT_GE(reported, expected);
  // A minute of room for a slow start, so a file set to 3600 seconds may be reported as anything
  // from 3600 to 3660.
  EXPECT_LE(reported, expected + 60);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(fs::exists(xml_));
}

INSTANTIATE_TEST_SUITE_P(Cases, MinAge, testing::ValuesIn(MIN_AGE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty string is passed as an argument of its own and is refused like the others, with
// nothing after the colon in the message. The request count is checked once, after all the values,
// so none of them may have sent an envelope.
TEST_F(ScheduledJobs, AMinimumAgeThatIsNoWholeNumberIsRefused) {
  for (const char* value : {"-1", "1.5", "soon", ""}) {
    const RunResult run = import(xml_, {"--min-age", value});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("ERROR: Invalid minimum age specified: ") + value + "\n");
  }
  EXPECT_TRUE(service_.requests().empty());
}

// Begins with a line feed because it follows the error text as a second line; the delivery test
// looks for it at the very end of the standard error.
const std::string SENT_HINT =
    "\n  The request was sent: the service may have imported the file; check there before "
    "sending it again\n";

// The value of `key` in the last line of a run log.
std::string log_field(const std::string& log, const std::string& key) {
  // The search starts before the closing line feed, so it finds the one that ends the line before.
  // In "a\nb\n" it starts at index 2 and finds index 1, which leaves "b\n". With a single line
  // nothing is found and the whole text is taken.
  const size_t line = log.rfind('\n', log.size() - 2);
  const std::string last = log.substr(line == std::string::npos ? 0 : line + 1);
  // The tab in front keeps `key` from matching the tail of a longer field name. It also means that
  // the first field of a line, which has no tab before it, comes back as "(none)".
  const size_t at = last.find("\t" + key + "=");
  if (at == std::string::npos) return "(none)";
  // Skips the tab, the key and the equals sign: for "\tstatus=2" that is 6 + 2 characters, which
  // lands on the 2.
  const size_t start = at + key.size() + 2;
  return last.substr(start, last.find_first_of("\t\n", start) - start);
}

ScriptedReply reset_after_body_started() {
  ScriptedReply reset;
  // 65536 bytes are far fewer than the 4 MiB body that the delivery test sends, so the break falls
  // in the middle of the upload.
  reset.reset_after_body_bytes = 64 * 1024;
  return reset;
}

// A connection that takes the whole request and closes without a word.
ScriptedReply closed_without_reply() { return ScriptedReply{"", std::nullopt}; }

// How far an import got, told apart in the error and in the run log.
struct DeliveryCase {
  const char* name;
  std::vector<ScriptedReply> script;  // empty: nothing listens
  // Placed before the command word, next to the log and service options.
  std::vector<std::string> options;
  int status;
  // Whether the error must end with SENT_HINT. It also turns on the checks for the error's opening
  // words and for a single request, so a row that sets it needs a script that is not empty.
  bool sent_hint;
  // Expected value of the `delivery` field in the run log.
  const char* delivery;
};
// An answer that came in full decides between "accepted" and "refused", and a 503 or a redirect
// counts as refused. A request that went out without a complete answer is "unknown", and those are
// the rows that expect the hint. Where no connection was made, or only a test was asked for, it is
// "not-sent".
const DeliveryCase DELIVERY_CASES[] = {
    {"accepted", {scripted_import_accepted()}, {}, 0, false, "accepted"},
    {"refused_by_the_service",
     {scripted_reply(200, "<StatusCode>500</StatusCode><ResultMessage>Bad</ResultMessage>")},
     {},
     2,
     false,
     "refused"},
    {"busy_after_the_retries",
     {scripted_reply(503, "busy")},
     {"--retry", "1", "--retry-delay", "0"},
     2,
     false,
     "refused"},
    {"reset_after_the_body_started", {reset_after_body_started()}, {}, 2, true, "unknown"},
    {"closed_without_a_reply", {closed_without_reply()}, {}, 2, true, "unknown"},
    {"reply_cut_short", {scripted_broken_download("<r><Status", 500)}, {}, 2, true, "unknown"},
    {"nothing_listens", {}, {"--retry", "1", "--retry-delay", "0"}, 2, false, "not-sent"},
    {"redirected_elsewhere",
     {scripted_reply(307, "", "Location: http://elsewhere.invalid/x\r\n")},
     {},
     2,
     false,
     "refused"},
    {"test_mode", {}, {"--test"}, 0, false, "not-sent"},
};

class Delivery : public testing::TestWithParam<DeliveryCase> {};

TEST_P(Delivery, IsToldInTheErrorAndTheRunLog) {
  const DeliveryCase& c = GetParam();
  TempDir dir;
  // Large enough that the body is still being sent when the connection breaks.
  const std::string xml = dir.write("staff.xml", "<a>" + std::string(4 << 20, 'x') + "</a>\n");
  std::unique_ptr<ScriptedServer> server;
  // Used as it is when the script is empty: a port on which no server was started. The `test_mode`
  // row still expects status 0 there, which shows that such a run does not depend on the service.
  std::string base_url = "http://127.0.0.1:" + std::to_string(qdm_standin::free_loopback_port());
  if (!c.script.empty()) {
    server = std::make_unique<ScriptedServer>(c.script);
    base_url = server->base_url();
  }
  const std::string log = dir.file("runs.log");
  std::vector<std::string> args{"--log-file", log, "--svc-url", base_url};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"import:employee", "-u", "demo", "-p", "pw", "staffing-xml", xml});
  const RunResult run = run_qdm(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // The size is compared first because the subtraction is unsigned and would wrap for a short
  // message. The strict `>` also asks for some error text in front of the hint.
  const bool hinted =
      run.err.size() > SENT_HINT.size() &&
      run.err.compare(run.err.size() - SENT_HINT.size(), SENT_HINT.size(), SENT_HINT) == 0;
  EXPECT_EQ(hinted, c.sent_hint) << run.err;
  if (c.sent_hint) {
    EXPECT_EQ(run.err.rfind("ERROR: Unable to import: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(log_field(read_file(log), "delivery"), c.delivery);
  // What may have reached the service is never sent a second time.
  if (c.sent_hint) {
    // `server` is set here, since each row that expects the hint has a script.
    EXPECT_EQ(server->requests().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Delivery, testing::ValuesIn(DELIVERY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The field is there but holds a dash. `log_field` returns "(none)" for a missing field, so the
// two cases cannot be mixed up.
TEST(DeliveryOfOtherCommands, IsNotLogged) {
  TempDir dir;
  const std::string log = dir.file("runs.log");
  EXPECT_EQ(run_qdm({"--log-file", log, "version"}).status, 0);
  EXPECT_EQ(log_field(read_file(log), "delivery"), "-");
}

struct InterruptCase {
  // Serves as the test's suffix and as the text expected in the log, so it has to be the exact
  // signal name: "Interrupted by SIGINT".
  const char* name;
  int signal;
};
const InterruptCase INTERRUPT_CASES[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

class InterruptedRun : public ScheduledJobs, public testing::WithParamInterface<InterruptCase> {};

// The signal comes while the service holds the reply: the request went out,
// and no answer came.
TEST_P(InterruptedRun, StillLeavesItsLine) {
  QDM_SKIP_ON_WINDOWS("POSIX signals");
  const InterruptCase& c = GetParam();
  const DefaultInterrupts defaults;
  HeldReply held(service_);
  const std::string log = dir_.file("runs.log");
  RunOptions options;
  // Called with the process id while the program runs. Capturing by reference works because
  // `run_qdm` returns before `held` and `c` go out of scope.
  options.while_running = [&held, &c](int pid) {
    // Fixes the moment of the signal. Sent without this wait, it could hit the program before the
    // envelope was out, and the delivery would not have to be "unknown".
    held.wait_for_request();
    ::kill(pid, c.signal);
  };
  const RunResult run = run_qdm({"--log-file", log, "--svc-url", service_.base_url(),
                                 "import:employee", "-u", "demo", "-p", "pw", "staffing-xml", xml_},
                                options);
  // The run is over, but the service's handler is still waiting and has to be freed before the
  // test ends.
  held.release();
  // The shell's convention for a process ended by a signal: SIGINT is 2 and gives 130, SIGTERM is
  // 15 and gives 143.
  EXPECT_EQ(run.status, 128 + c.signal) << run.err;
  const std::string line = read_file(log);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(log_field(line, "status"), std::to_string(128 + c.signal));
  EXPECT_EQ(log_field(line, "error"), std::string("Interrupted by ") + c.name);
  EXPECT_EQ(log_field(line, "delivery"), "unknown");
  EXPECT_EQ(log_field(line, "input"), xml_);
  EXPECT_TRUE(std::regex_match(log_field(line, "duration_ms"), std::regex("[0-9]+"))) << line;
}

// The counterpart for a download. The hold is on the file request, so the signal comes before any
// content was received; the log then has a dash for the delivery, and no output file may be left
// behind.
TEST_F(ScheduledJobs, AnInterruptedExportStillLeavesItsLine) {
  QDM_SKIP_ON_WINDOWS("POSIX signals");
  const DefaultInterrupts defaults;
  service_.serve_file("/staff.xml", "<list/>\n", "application/xml");
  HeldReply held(service_, HeldReply::Held::files);
  const std::string log = dir_.file("runs.log");
  RunOptions options;
  options.while_running = [&held](int pid) {
    held.wait_for_request();
    ::kill(pid, SIGTERM);
  };
  const std::string output = dir_.file("out.xml");
  const RunResult run =
      run_qdm({"--log-file", log, "export", service_.base_url() + "/staff.xml", output}, options);
  held.release();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::string line = read_file(log);
  EXPECT_EQ(log_field(line, "command"), "export");
  EXPECT_EQ(log_field(line, "status"), std::to_string(128 + SIGTERM));
  EXPECT_EQ(log_field(line, "error"), "Interrupted by SIGTERM");
  EXPECT_EQ(log_field(line, "delivery"), "-");
  EXPECT_FALSE(fs::exists(output));
}

// A run with a wildcard writes a line per file: the one the signal ends
// names that file, not the wildcards.
TEST_F(ScheduledJobs, AnInterruptedInboxFileLeavesTheLineOfThatFile) {
  QDM_SKIP_ON_WINDOWS("POSIX signals");
  const DefaultInterrupts defaults;
  // Sorts after "staff.xml", so the held envelope belongs to staff.xml and this file's turn has
  // not come when the signal arrives. That is why the log must have one line, and why its input is
  // `xml_`.
  dir_.write("team.xml", "<a>2</a>\n");
  HeldReply held(service_);
  const std::string log = dir_.file("runs.log");
  RunOptions options;
  options.while_running = [&held](int pid) {
    held.wait_for_request();
    ::kill(pid, SIGTERM);
  };
  const RunResult run =
      run_qdm({"--log-file", log, "--svc-url", service_.base_url(), "import:employee", "-u", "demo",
               "-p", "pw", "staffing-xml", dir_.file("*.xml")},
              options);
  held.release();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::string line = read_file(log);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(log_field(line, "input"), xml_);
  EXPECT_EQ(log_field(line, "type"), "staffing-xml");
  EXPECT_EQ(log_field(line, "error"), "Interrupted by SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRun, testing::ValuesIn(INTERRUPT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// Runs the program with its standard output on a pipe whose reader is gone,
// SIGPIPE at its default action; its standard error goes to `err_path`.
int run_into_a_closed_pipe(const std::vector<std::string>& args, const std::string& err_path) {
  std::vector<std::string> words = launch_command(program_under_test().program, args);
  // Holds pointers into the strings of `words`, so that vector must not change until the program
  // is started. The null pointer at the end marks the end of the list for `posix_spawnp`.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  // Closed before the start, so that the child does not inherit a read end. With one still open,
  // its writes would land in the pipe buffer and succeed.
  close(pipe_ends[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Ignored signals stay ignored in a started program, so a test process that ignores SIGPIPE
  // would pass that on. The set takes effect only with the POSIX_SPAWN_SETSIGDEF flag on the next
  // line.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Reports failure through its return value, an error number, with 0 for success. A failed start
  // is turned into -1 below, a value no exit status can have.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipe_ends[1]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGPIPE, signal 13, comes back as 141, so the caller can tell it from one
  // that noticed the failed write and exited by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Status 3 means that the program survived the broken pipe and ended in its own way; a run killed
// by the signal would give 141. It also has to get as far as writing its error and its log line.
// The body is left out on Windows, where the helper does not exist.
TEST_F(ScheduledJobs, AClosedOutputPipeEndsWithStatusThreeAndItsLine) {
  QDM_SKIP_ON_WINDOWS("POSIX pipes and SIGPIPE");
#if !defined(_WIN32)
  const std::string log = dir_.file("runs.log");
  const std::string err = dir_.file("err.txt");
  const int status =
      run_into_a_closed_pipe({"--log-file", log, "-v", "--svc-url", service_.base_url(),
                              "import:employee", "-u", "demo", "-p", "pw", "staffing-xml", xml_},
                             err);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_file(err), "ERROR: Unable to write output (Broken pipe)\n");
  EXPECT_EQ(log_field(read_file(log), "status"), "3");
#endif
}

TEST_F(ScheduledJobs, ALogThatIsNoRegularFileIsAWarningAndNeverWaitedFor) {
  QDM_SKIP_ON_WINDOWS("FIFOs");
#if !defined(_WIN32)
  const std::string fifo = dir_.file("runs.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally blocks until somebody reads it, so the fact that this call
  // returns is part of the test. The import itself still has to succeed. The reason in the
  // brackets is left open here, while the second run expects it word for word.
  const RunResult run = import(xml_, {"--log-file", fifo});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.rfind("WARNING: Unable to write log file: " + fifo + " (", 0), 0u) << run.err;
  EXPECT_EQ(service_.requests().size(), 1u);
  // With a reader it would take the line: still no regular file.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // With O_NONBLOCK a FIFO opens for reading at once, without a writer. The reader stays open
  // through the second run, so that the missing reader cannot be the reason for the warning.
  ASSERT_GE(reader, 0);
  const RunResult read_by_someone = import(xml_, {"--log-file", fifo});
  close(reader);
  EXPECT_EQ(read_by_someone.status, 0);
  EXPECT_EQ(read_by_someone.err,
            "WARNING: Unable to write log file: " + fifo + " (Not a regular file)\n");
#endif
}

// A full disk cut the last line short: the next one starts a line of its own.
TEST_F(ScheduledJobs, ALineAfterATornOneStartsOnItsOwn) {
  // No line feed at the end, and the last field name breaks off in the middle.
  const std::string log = dir_.write("runs.log", "time=2027-01-01T00:00:00+00:00\tpid=1\tcomm");
  ASSERT_EQ(import(xml_, {"--log-file", log}).status, 0);
  const std::string text = read_file(log);
  // The first line feed has to be the one the new run added to close the torn line. The text
  // before it must be unchanged, and a complete line starting with "time=" must come right after
  // it.
  const size_t feed = text.find('\n');
  ASSERT_NE(feed, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, feed), "time=2027-01-01T00:00:00+00:00\tpid=1\tcomm");
  EXPECT_EQ(text.compare(feed + 1, 5, "time="), 0) << text;
  EXPECT_EQ(log_field(text, "status"), "0");
  EXPECT_EQ(text.back(), '\n');
}

// The output field names the file written: the export's template as it came
// out, the import's archive copy.
TEST_F(ScheduledJobs, TheLogNamesTheFilesReallyWritten) {
  service_.serve_file("/staff.xml", "<list/>\n", "application/xml");
  const std::string log = dir_.file("runs.log");
  const fs::path exports = dir_.path() / "exports";
  fs::create_directory(exports);
  // The name depends on the second in which the run writes it, so the test reads the real name
  // from the folder and compares the log with that.
  const std::string output_template = (exports / "staff-%Y%m%d%H%M%S.xml").string();
  ASSERT_EQ(
      run_qdm({"--log-file", log, "export", service_.base_url() + "/staff.xml", output_template})
          .status,
      0);
  ASSERT_EQ(names_in(exports).size(), 1u);
  EXPECT_EQ(fs::path(log_field(read_file(log), "output")).filename(), names_in(exports)[0]);

  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  // `%%f` stands for the input's file name, so staff.xml is archived as done-staff.xml. The run
  // appends to the same log, and `log_field` reads the last line, which is now the import's.
  ASSERT_EQ(import(xml_, {"--log-file", log}, {"-M", archive.string(), "-R", "done-%%f"}).status,
            0);
  const std::string target = log_field(read_file(log), "output");
  EXPECT_EQ(names_in(archive), std::vector<std::string>{"done-staff.xml"});
  EXPECT_EQ(target.substr(0, archive.string().size()), archive.string());
  // 14 is the length of "done-staff.xml". Checking only the beginning and the end leaves the
  // separator between folder and name open.
  EXPECT_EQ(target.substr(target.size() - 14), "done-staff.xml");
}

// The files of an inbox folder, imported by one run with a wildcard argument,
// against a service that answers each envelope from a script.
class Inbox : public testing::Test {
 protected:
  // The folders exist before each test, including the one for failed files, so a test can list it
  // even when nothing was moved there. The paths are already set, since member initialisers run
  // before this body.
  Inbox() {
    fs::create_directory(inbox_);
    fs::create_directory(archive_);
    fs::create_directory(failed_);
  }

  std::string add(const std::string& name, const std::string& contents = "<a>1</a>\n") const {
    const std::string path = (inbox_ / name).string();
    write_file(path, contents);
    return path;
  }

  // The folder as the program under test spells it: a Windows build gets a
  // Windows path.
  static std::string spelled(const fs::path& path) {
    // On a Windows build "/tmp/x" becomes "Z:\tmp\x"; otherwise the path is passed as it is. The
    // test's own file calls keep using the unchanged path.
    if (!program_under_test().windows) return path.string();
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  }
  // Takes a wildcard as well as a file name: only the folder is converted and the name is added as
  // given.
  static std::string in(const fs::path& folder, const std::string& name) {
    return spelled(folder) + (program_under_test().windows ? "\\" : "/") + name;
  }
  // A path as a run log field holds it: a backslash is written twice.
  static std::string logged(const std::string& path) {
    std::string field;
    // "Z:\tmp" becomes "Z:\\tmp", while a path without backslashes stays the same, so the checks
    // can call this on either platform.
    for (const char c : path) field += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return field;
  }

  // `options` go before the command word, `command_options` after it.
  RunResult run_inbox(const ScriptedServer& server, const std::string& pattern,
                      std::vector<std::string> options = {},
                      std::vector<std::string> command_options = {}) {
    // Each run writes to the same `log_` and, further down, gets `-M` with the archive folder. A
    // file missing from the inbox, the archive and the failed folder would therefore be lost.
    std::vector<std::string> args{"--log-file", log_, "--svc-url", server.base_url(), "-v"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"import:employee", "-u", "demo", "-p", "pw", "staffing-xml",
                             in(inbox_, pattern), "-M", spelled(archive_)});
    args.insert(args.end(), command_options.begin(), command_options.end());
    return run_qdm(args);
  }

  // The Filename element of each envelope that reached the server.
  static std::vector<std::string> sent_names(const ScriptedServer& server) {
    std::vector<std::string> names;
    for (const auto& request : server.requests()) {
      const size_t start = request.body.find("<Filename>");
      const size_t end = request.body.find("</Filename>");
      if (start == std::string::npos || end == std::string::npos) {
        // Keeps one entry per request, so the list still shows how many arrived and in which order
        // when a body is incomplete.
        names.push_back("(cut off)");
        continue;
      }
      // 10 is the length of "<Filename>".
      names.push_back(request.body.substr(start + 10, end - start - 10));
    }
    return names;
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream text(fs::exists(log_) ? read_file(log_) : "");
    // `getline` drops the line feed, so it is put back: `log_field` expects a text that ends with
    // one. A log that was never written gives an empty list.
    for (std::string line; std::getline(text, line);) lines.push_back(line + "\n");
    return lines;
  }

  TempDir dir_;
  fs::path inbox_ = dir_.path() / "inbox";
  fs::path archive_ = dir_.path() / "archive";
  fs::path failed_ = dir_.path() / "failed";
  std::string log_ = dir_.file("runs.log");
};

// The files are added out of order on purpose. "a.xml" sorts before "ab.xml" because the dot comes
// before the letter b. The folder matches the pattern too, but is no file and has to stay where it
// is, as does the text file.
TEST_F(Inbox, ImportsEachMatchingFileInNameOrderAsItsOwnRunWould) {
  add("b.xml");
  add("a.xml");
  add("notes.txt");
  add("ab.xml");
  fs::create_directory(inbox_ / "folder.xml");
  const ScriptedServer server({scripted_import_accepted()});
  const RunResult run = run_inbox(server, "*.xml", {}, {"-R", "done-%%f"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(sent_names(server), (std::vector<std::string>{"a.xml", "ab.xml", "b.xml"}));
  EXPECT_EQ(names_in(archive_),
            (std::vector<std::string>{"done-a.xml", "done-ab.xml", "done-b.xml"}));
  EXPECT_EQ(names_in(inbox_), (std::vector<std::string>{"folder.xml", "notes.txt"}));
  const std::vector<std::string> lines = log_lines();
  // Stops the test when lines are missing, since `lines[2]` is read below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(log_field(lines[0], "input"), logged(in(inbox_, "a.xml")));
  EXPECT_EQ(log_field(lines[2], "input"), logged(in(inbox_, "b.xml")));
  EXPECT_EQ(log_field(lines[2], "output"), logged(in(archive_, "done-b.xml")));
  EXPECT_EQ(log_field(lines[2], "delivery"), "accepted");
}

// "ab.xml" has two characters before the ending, so the pattern must pass it by.
TEST_F(Inbox, AQuestionMarkStandsForOneCharacter) {
  add("a.xml");
  add("ab.xml");
  const ScriptedServer server({scripted_import_accepted()});
  EXPECT_EQ(run_inbox(server, "?.xml").status, 0);
  EXPECT_EQ(sent_names(server), std::vector<std::string>{"a.xml"});
}

// An empty inbox is an ordinary outcome for a scheduled job: status 0, a message on the standard
// output, and still one log line, whose input is the pattern itself because there is no file to
// name.
TEST_F(Inbox, NoMatchIsNoFailure) {
  add("notes.txt");
  const ScriptedServer server({scripted_import_accepted()});
  const RunResult run = run_inbox(server, "*.xml");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "No file matches " + in(inbox_, "*.xml") + "\n");
  EXPECT_TRUE(server.requests().empty());
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(log_field(lines[0], "input"), logged(in(inbox_, "*.xml")));
  EXPECT_EQ(log_field(lines[0], "status"), "0");
}

// The arguments are built here because `run_inbox` has no place for the second file. The refusal
// comes before any envelope is sent, even though just one file matches the pattern.
TEST_F(Inbox, AZipFileWithAWildcardIsAUsageError) {
  add("a.xml");
  const ScriptedServer server({scripted_import_accepted()});
  const RunResult run =
      run_qdm({"--svc-url", server.base_url(), "import:employee", "-u", "demo", "-p", "pw",
               "staffing-xml", in(inbox_, "*.xml"), dir_.write("att.zip", "PK")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "ERROR: A zip file cannot be sent with several files: " + in(inbox_, "*.xml") + "\n");
  EXPECT_TRUE(server.requests().empty());
}

// What the service makes of the first of three files, and what becomes of
// the files.
struct InboxOutcomeCase {
  const char* name;
  std::vector<ScriptedReply> script;  // one reply per envelope, in order
  int status;
  // The envelopes expected at the service, in order; its size is also the expected number of log
  // lines.
  std::vector<std::string> sent;
  std::vector<std::string> failed;  // moved by --move-failed
  std::vector<std::string> left;    // still in the inbox
};
const InboxOutcomeCase INBOX_OUTCOME_CASES[] = {
    // A refusal of one file's data is that file's own: the others go on.
    {"refused",
     {scripted_reply(200, "<StatusCode>500</StatusCode><ResultMessage>Bad</ResultMessage>"),
      scripted_import_accepted()},
     2,
     {"a.xml", "b.xml", "c.xml"},
     {"a.xml"},
     {}},
    // The service may have the first file: it is put aside, and the others wait.
    {"sent_without_an_answer",
     {ScriptedReply{"", std::nullopt}, scripted_import_accepted()},
     2,
     {"a.xml"},
     {"a.xml"},
     {"b.xml", "c.xml"}},
    // A busy service takes no other file either; nothing of it is a failure
    // of the file.
    {"busy", {scripted_reply(503, "busy")}, 2, {"a.xml"}, {}, {"a.xml", "b.xml", "c.xml"}},
};

class InboxOutcome : public Inbox, public testing::WithParamInterface<InboxOutcomeCase> {};

TEST_P(InboxOutcome, DecidesWhetherTheRunGoesOnAndWhereTheFileGoes) {
  const InboxOutcomeCase& c = GetParam();
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) add(name);
  const ScriptedServer server(c.script);
  const RunResult run = run_inbox(server, "*.xml", {"--move-failed", spelled(failed_)});
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(sent_names(server), c.sent);
  EXPECT_EQ(names_in(failed_), c.failed);
  EXPECT_EQ(names_in(inbox_), c.left);
  // A file the run did not get to leaves no line: with a busy service three files remain in the
  // inbox, but only a.xml was tried and logged.
  EXPECT_EQ(log_lines().size(), c.sent.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, InboxOutcome, testing::ValuesIn(INBOX_OUTCOME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose own conversion fails is put aside; the next file goes on.
TEST_F(Inbox, AFileThatFailsLocallyIsPutAsideAndTheNextOneSent) {
  // Breaks off inside an attribute, so it cannot be parsed as XML and the conversion fails before
  // anything is sent.
  add("a.xml", "<people><person name=");
  add("b.xml", "<people><person name=\"Ada\"/></people>");
  const ScriptedServer server({scripted_import_accepted()});
  const RunResult run =
      run_inbox(server, "*.xml", {"--move-failed", spelled(failed_)},
                {"--xml-conv", std::string(QDM_TEST_DATA_DIR) + "/xslt/names.xsl"});
  // A local failure gives 1 where a failure at the service gives 2, and the successful b.xml does
  // not turn it back to 0.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(sent_names(server), std::vector<std::string>{"b.xml"});
  EXPECT_EQ(names_in(failed_), std::vector<std::string>{"a.xml"});
  EXPECT_EQ(names_in(archive_), std::vector<std::string>{"b.xml"});
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(log_field(lines[0], "status"), "1");
  // For a file that was put aside, the output field names its place in the failed folder.
  EXPECT_EQ(log_field(lines[0], "output"), logged(in(failed_, "a.xml")));
}

// Just written, a.xml is far below the 3600 seconds, while b.xml is set to 7200 and passes. With a
// wildcard the young file brings a warning and status 0; named on its own, the same file is an
// error with status 1.
TEST_F(Inbox, AFileTooYoungWaitsForTheNextRun) {
  add("a.xml");
  const std::string old = add("b.xml");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  const ScriptedServer server({scripted_import_accepted()});
  const RunResult run = run_inbox(server, "*.xml", {"--min-age", "3600"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.rfind("WARNING: The specified file is still being written: " +
                              in(inbox_, "a.xml") + " (changed ",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(sent_names(server), std::vector<std::string>{"b.xml"});
  EXPECT_EQ(names_in(inbox_), std::vector<std::string>{"a.xml"});
}

// The first run holds the lock on a.xml while the second goes through the folder, skips that file
// with a warning and imports b.xml. Only the first envelope is held, so b.xml is answered at once.
// The total of 2 is one envelope from each run.
TEST_F(Inbox, AFileAnotherRunImportsIsSkipped) {
  add("a.xml");
  add("b.xml");
  StandinService service(false);
  HeldReply held(service);
  std::future<RunResult> first = std::async(std::launch::async, [&] {
    return run_qdm({"--svc-url", service.base_url(), "import:employee", "-u", "demo", "-p", "pw",
                    "staffing-xml", in(inbox_, "a.xml")});
  });
  held.wait_for_request();
  const RunResult second = run_qdm({"--svc-url", service.base_url(), "import:employee", "-u",
                                    "demo", "-p", "pw", "staffing-xml", in(inbox_, "*.xml"), "-D"});
  held.release();
  EXPECT_EQ(first.get().status, 0);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "WARNING: The specified file is being imported by another run: " +
                            in(inbox_, "a.xml") + "\n");
  EXPECT_EQ(service.requests().size(), 2u);
  // The first run has neither `-M` nor `-D` and leaves a.xml in place; the second deletes b.xml
  // through `-D`.
  EXPECT_EQ(names_in(inbox_), std::vector<std::string>{"a.xml"});
}

// --move-failed for a single file: a refusal puts it aside, a request that
// never went out leaves it for the next run.
TEST_F(Inbox, ASingleFileIsPutAsideOnlyWhenItMustNotSimplyRunAgain) {
  const std::string input = add("a.xml");
  const ScriptedServer refusing(
      {scripted_reply(200, "<StatusCode>500</StatusCode><ResultMessage>Bad</ResultMessage>")});
  std::vector<std::string> args{"--move-failed",
                                spelled(failed_),
                                "--svc-url",
                                refusing.base_url(),
                                "import:employee",
                                "-u",
                                "demo",
                                "-p",
                                "pw",
                                "staffing-xml",
                                in(inbox_, "a.xml")};
  EXPECT_EQ(run_qdm(args).status, 2);
  EXPECT_EQ(names_in(failed_), std::vector<std::string>{"a.xml"});
  // The refusal moved the file away, so it is written again for the second run, and the copy in
  // the failed folder is removed so that an empty folder proves nothing new was put there.
  add("a.xml");
  fs::remove(failed_ / "a.xml");
  // Index 3 is the value after `--svc-url`, so the order of the list above matters. Both runs end
  // with status 2; only the folders tell the refusal from the request that was never sent.
  args[3] = "http://127.0.0.1:" + std::to_string(qdm_standin::free_loopback_port());
  EXPECT_EQ(run_qdm(args).status, 2);
  EXPECT_TRUE(names_in(failed_).empty());
  EXPECT_TRUE(fs::exists(input));
}

// The files share the connection that the service keeps open: one connection
// is made for all of them.
TEST_F(Inbox, TheFilesShareOneConnection) {
  add("a.xml");
  add("b.xml");
  StandinService service(false);
  const RunResult run = run_qdm({"--dump", "--svc-url", service.base_url(), "import:employee", "-u",
                                 "demo", "-p", "pw", "staffing-xml", in(inbox_, "*.xml")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(service.requests().size(), 2u);
  size_t connections = 0;
  // `--dump` writes this line to the standard error for each connection made. The search goes on
  // one character after each hit, so every occurrence is counted once; two envelopes over two
  // connections would give 2.
  for (size_t at = run.err.find("=== Info: Connected to "); at != std::string::npos;
       at = run.err.find("=== Info: Connected to ", at + 1)) {
    ++connections;
  }
  EXPECT_EQ(connections, 1u);
}

}  // namespace
