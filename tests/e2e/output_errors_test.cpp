// Runs whose standard output cannot be written: a lost page or progress line
// must not end as a success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"
#include "support/case_name.h"

namespace {

using namespace qdm_test;

// Runs the program with its standard output redirected by `redirection`
// (a shell redirection such as ">/dev/full").
RunResult run_qdm_redirected(const std::string& redirection, const std::vector<std::string>& args) {
  const std::vector<std::string> command = launch_command(program_under_test().program, args);
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
  argv.insert(argv.end(), command.begin(), command.end());
  RunResult result = run_program("/bin/sh", argv);
  if (program_under_test().windows) result.err = unix_line_ends(std::move(result.err));
  return result;
}

// The error line of a failed write to standard output. Wine reports every
// failed write of a Windows program to a Linux device or a closed descriptor
// as an I/O error.
std::string write_error(const std::string& posix_reason) {
  const std::string reason = program_under_test().windows ? "Input/output error" : posix_reason;
  return "ERROR: Unable to write output (" + reason + ")\n";
}

const std::string NO_SPACE = write_error("No space left on device");

const std::vector<std::string> PAGE_CASES[] = {
    {"help"},
    {"version"},
    {"-v"},
    {"help", "import:employee"},
    {"import:recruiting", "--charset-list"},
    {"export"},
};

class UnwritablePage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UnwritablePage, EndsTheRunWithStatusThree) {
  const RunResult run = run_qdm_redirected(">/dev/full", GetParam());
  EXPECT_EQ(run.status, 3) << GetParam()[0];
  EXPECT_EQ(run.err, NO_SPACE) << GetParam()[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritablePage, testing::ValuesIn(PAGE_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param) words += word + " ";
                           return case_name({words});
                         });

TEST(OutputErrors, PageOnAClosedStreamEndsTheRunWithStatusThree) {
  const RunResult closed = run_qdm_redirected(">&-", {"version"});
  EXPECT_EQ(closed.status, 3);
  EXPECT_EQ(closed.err, write_error("Bad file descriptor"));
}

TEST(OutputErrors, RunThatFailedKeepsItsOwnStatusAndMessage) {
  const RunResult run = run_qdm_redirected(">/dev/full", {"help", "nosuch"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: Invalid command specified: nosuch\n\n");
}

TEST(OutputErrors, RunWithoutOutputIsNotHurtByAFullOrClosedStream) {
  for (const std::string redirection : {">/dev/full", ">&-"}) {
    const RunResult run =
        run_qdm_redirected(redirection, {"--dump-exit", "import:employee", "-u", "demo", "-p", "pw",
                                         "staffing-xml", std::string(QDM_BINARY)});
    EXPECT_EQ(run.status, 0) << redirection << ": " << run.err;
  }
}

TEST(OutputErrors, VerboseLineOfAnAcceptedImportThatCannotBeWrittenFailsTheRun) {
  qdm_standin::StandinService service(false);
  TempDir dir;
  const RunResult run = run_qdm_redirected(
      ">/dev/full", {"--svc-url", service.base_url(), "import:employee", "-v", "-u", "demo", "-p",
                     "pw", "staffing-xml", dir.write("staff.xml", "<a/>")});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, NO_SPACE);
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
