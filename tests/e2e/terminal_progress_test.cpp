// The progress meter of the real binary: drawn on standard error when that is
// a terminal and the transfer lasts, never in a pipe or beside the dump.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "e2e/e2e_support.h"
#include "service/progress_meter.h"
#include "standin/standin_service.h"
#include "support/terminal_run.h"

namespace {

using namespace qdm_test;
using namespace std::chrono_literals;
using qdm_standin::StandinService;

// The download takes at least 12 × 125 ms, well past the meter's first second
// however fast the machine. (That a short transfer shows no meter is left to
// the meter's own tests, which set the clock: here it would hang on the
// machine's speed.)
constexpr const char* PTY_METER =
    "the progress meter is tested on a pseudo-terminal, which a Windows console is not";
const std::string SLOW_CONTENTS(2 << 20, 's');
constexpr size_t SLOW_PIECES = 12;
constexpr auto SLOW_PAUSE = 125ms;

TerminalRunResult run_qdm_on_terminal(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env = {},
                                      unsigned short columns = 0) {
  std::vector<std::string> argv{QDM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program_on_terminal(QDM_BINARY, argv, env, columns);
}

bool shows_a_meter(const std::string& text) {
  static const std::regex RATE("[0-9] (B|KiB|MiB|GiB)/s");
  return std::regex_search(text, RATE);
}

class TerminalProgress : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new StandinService(false);
    service_->serve_slow_file("/slow.bin", SLOW_CONTENTS, SLOW_PIECES, SLOW_PAUSE);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  std::string url(const std::string& path) const { return service_->base_url() + path; }

  static StandinService* service_;
  TempDir dir_;
};

StandinService* TerminalProgress::service_ = nullptr;

TEST_F(TerminalProgress, ALongExportShowsOneRedrawnLineEndedBeforeTheRunEnds) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  const std::string output = dir_.file("out.bin");
  const TerminalRunResult run = run_qdm_on_terminal({"-v", "export", url("/slow.bin"), output});
  ASSERT_EQ(run.status, 0) << run.terminal;
  EXPECT_EQ(read_file(output), SLOW_CONTENTS);
  // Verbose lines keep to standard output.
  EXPECT_EQ(run.out,
            "Data exported from " + url("/slow.bin") + "\nData written to " + output + "\n");
  ASSERT_FALSE(run.terminal.empty());
  EXPECT_EQ(run.terminal.front(), '\r');
  EXPECT_EQ(run.terminal.find('\n'), run.terminal.size() - 1) << run.terminal;
  EXPECT_TRUE(shows_a_meter(run.terminal)) << run.terminal;
  EXPECT_NE(run.terminal.find("2.0 MiB of 2.0 MiB  100%"), std::string::npos) << run.terminal;
}

TEST_F(TerminalProgress, AMessageAfterTheMeterStartsOnALineOfItsOwn) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  // Named by a time field, the taken output is found only after the download.
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  const std::string output = dir_.write(std::string("taken-") + year + ".bin", "already here");
  const TerminalRunResult run =
      run_qdm_on_terminal({"export", url("/slow.bin"), dir_.file("taken-%Y.bin")});
  EXPECT_EQ(run.status, 3);
  const std::string error = "ERROR: Unable to write file: " + output + " (File already exists)\n";
  ASSERT_GT(run.terminal.size(), error.size());
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - error.size()), error) << run.terminal;
  const std::string meter = run.terminal.substr(0, run.terminal.size() - error.size());
  EXPECT_EQ(meter.front(), '\r');
  EXPECT_EQ(meter.find('\n'), meter.size() - 1) << run.terminal;
  EXPECT_TRUE(shows_a_meter(meter)) << run.terminal;
}

TEST_F(TerminalProgress, APipeNeverSeesTheMeter) {
  const RunResult run = run_qdm({"export", url("/slow.bin"), dir_.file("out.bin")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
}

TEST_F(TerminalProgress, TheDumpIsNeverMixedWithTheMeter) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  for (const char* dump : {"--dump", "--dump-exit"}) {
    const TerminalRunResult run =
        run_qdm_on_terminal({dump, "export", url("/slow.bin"), dir_.file(dump)});
    EXPECT_EQ(run.status, 0) << dump;
    EXPECT_NE(run.terminal.find("=== Info: "), std::string::npos) << dump;
    EXPECT_FALSE(shows_a_meter(run.terminal)) << dump << run.terminal;
  }
}

// The same slow export as above, which shows a meter without them.
TEST_F(TerminalProgress, TheOptionOrTheEnvironmentTurnTheMeterOff) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  struct Case {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {{"--no-progress", "export"}, {}},
      {{"export", "--no-progress"}, {}},
      {{"export"}, {{"QDM_NO_PROGRESS", "1"}}},
  };
  for (const Case& c : cases) {
    const std::string output = dir_.file("out.bin");
    std::vector<std::string> args = c.words;
    args.push_back(url("/slow.bin"));
    args.push_back(output);
    const TerminalRunResult run = run_qdm_on_terminal(args, c.env);
    EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << run.terminal;
    EXPECT_EQ(read_file(output), SLOW_CONTENTS);
    EXPECT_EQ(run.terminal, "") << args[0] << " " << args[1];
    EXPECT_EQ(run.out, "");
    std::filesystem::remove(output);
  }
}

TEST_F(TerminalProgress, AnotherValueOfTheVariableLeavesTheMeterOn) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  const TerminalRunResult run = run_qdm_on_terminal(
      {"export", url("/slow.bin"), dir_.file("out.bin")}, {{"QDM_NO_PROGRESS", "0"}});
  EXPECT_EQ(run.status, 0) << run.terminal;
  EXPECT_TRUE(shows_a_meter(run.terminal)) << run.terminal;
  // Its last line tells how long the transfer took.
  static const std::regex LAST_LINE(
      "100%  [0-9.]+ (B|KiB|MiB)/s avg  [0-9]+:[0-9]{2} elapsed *\n$");
  EXPECT_TRUE(std::regex_search(run.terminal, LAST_LINE)) << run.terminal;
}

// A line as wide as the terminal would make it start a new line at every
// redraw; the meter keeps within the width, whatever the width.
TEST_F(TerminalProgress, EveryDrawingFitsANarrowTerminal) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  for (const unsigned short columns : {60, 30}) {
    const TerminalRunResult run =
        run_qdm_on_terminal({"export", url("/slow.bin"), dir_.file("out.bin"), "-F"}, {}, columns);
    ASSERT_EQ(run.status, 0) << run.terminal;
    ASSERT_FALSE(run.terminal.empty());
    EXPECT_EQ(run.terminal.find('\n'), run.terminal.size() - 1) << run.terminal;
    size_t drawings = 0;
    for (size_t start = run.terminal.find('\r'); start != std::string::npos;) {
      const size_t next = run.terminal.find_first_of("\r\n", start + 1);
      EXPECT_LT(next - start - 1, size_t{columns})
          << run.terminal.substr(start + 1, next - start - 1);
      ++drawings;
      start = run.terminal.find('\r', start + 1);
    }
    EXPECT_GE(drawings, 2u) << run.terminal;
    EXPECT_NE(run.terminal.find("2.0 MiB of 2.0 MiB"), std::string::npos) << run.terminal;
  }
}

TEST(TerminalProgressImport, ALongImportShowsTheRequestBeingSent) {
  QDM_SKIP_ON_WINDOWS(PTY_METER);
  StandinService service(false);
  // The reply is held back, so the transfer lasts however fast the upload.
  service.on_import(
      [](const qdm_standin::RecordedRequest&) { std::this_thread::sleep_for(2500ms); });
  TempDir dir;
  const std::string contents = "<a>" + std::string(300000, 'x') + "</a>\n";
  const std::string file = dir.write("staff.xml", contents);
  const TerminalRunResult run =
      run_qdm_on_terminal({"--svc-url", service.base_url(), "import:employee", "-u", "demo", "-p",
                           "pw", "staffing-xml", file});
  ASSERT_EQ(run.status, 0) << run.terminal;
  ASSERT_EQ(service.requests().size(), 1u);
  // The file's size, not that of its Base64 encoding in the request, and the
  // wait for the reply once it is all sent.
  const std::string size = progress_bytes_text(static_cast<int64_t>(contents.size()));
  ASSERT_NE(size, progress_bytes_text(static_cast<int64_t>(service.requests()[0].body_size)));
  EXPECT_NE(run.terminal.find(size + " of " + size + "  100%"), std::string::npos)
      << size << run.terminal;
  EXPECT_NE(run.terminal.find("waiting for the service"), std::string::npos) << run.terminal;
  EXPECT_EQ(run.terminal.find('\n'), run.terminal.size() - 1) << run.terminal;
}

}  // namespace
