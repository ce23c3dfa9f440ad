/*
 * Checks what the reporting functions write to stderr and how a run ends. One test puts a pipe in
 * place of descriptor 2 to see the separate writes of a dump, another compares the text of errors
 * and warnings, and the last sends small bodies through run_reporting_failures. There the observer
 * is a free function without captures, so it hands what it was told to the test through the global
 * observed_end.
 */
#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_end.h"

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#if defined(__linux__)
// stderr is unbuffered, so every write of it is a system call: a dump item
// must go out in one. A pipe in packet mode keeps each write apart.
std::vector<std::string> stderr_writes_of(void (*body)()) {
  int pipe_ends[2];
  // O_DIRECT turns on packet mode, in which one read takes one packet, so the loop below gets a
  // string per write. If the pipe cannot be made, the returned text fails the caller's comparison
  // and shows why.
  if (pipe2(pipe_ends, O_DIRECT) != 0) return {"no packet pipe"};
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(pipe_ends[1], 2);
  // Nothing is read until the body returns, so its whole output has to fit in the pipe.
  body();
  // Both write ends, descriptor 2 and pipe_ends[1], must be gone before the read loop: read
  // returns 0 only when no writer is left and would block otherwise.
  dup2(saved, 2);
  close(saved);
  close(pipe_ends[1]);
  std::vector<std::string> writes;
  char packet[4096];
  for (ssize_t count; (count = read(pipe_ends[0], packet, sizeof packet)) > 0;) {
    writes.emplace_back(packet, static_cast<size_t>(count));
  }
  close(pipe_ends[0]);
  return writes;
}

TEST(Dump, EachItemReachesStderrInOneWrite) {
  const std::vector<std::string> writes = stderr_writes_of([] {
    dump_info("Converting character set from %s to %s\n", "UTF-8", "UTF-16LE");
    dump_text("Data before conversion", "<list/>", 7);
  });
  EXPECT_EQ(writes,
            (std::vector<std::string>{"=== Info: Converting character set from UTF-8 to UTF-16LE\n",
                                      ">>> Data before conversion (7 bytes)\n<list/>\n"}));
}
#endif

TEST(Reporters, ErrorCarriesStatusAndMessageWarningPrintsAndReturns) {
  const RunEnd end = qdm_test::run_end_of(
      [] { exit_with_error(3, "Unable to write file: %s (%s)", "out.xml", "denied"); });
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.message, "Unable to write file: out.xml (denied)");
  testing::internal::CaptureStderr();
  print_warning("Line %d: Invalid number of columns: %d vs %d", 3, 2, 4);
  print_error("Invalid command specified: %s\n", "x");
  // The text for print_error ends in a line feed of its own and gets one more, hence the blank
  // line; the warning was given none and still ends its line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Line 3: Invalid number of columns: 2 vs 4\n"
            "ERROR: Invalid command specified: x\n\n");
}

struct ObservedEnd {
  int status = -1;
  std::string first_line = "not called";
};
ObservedEnd observed_end;

void observe_end(int status, std::string_view first_line) {
  observed_end = ObservedEnd{status, std::string(first_line)};
}

struct RunEndCase {
  const char* name;
  int (*body)(int, char**);
  int status;
  const char* first_line;
};
// The message "Unable to import: x\nmore" is cut at its line feed for the observer. A thrown
// exception ends with status 1 and a fixed text instead of its own "x".
const RunEndCase RUN_END_CASES[] = {
    {"returns", [](int, char**) { return 0; }, 0, ""},
    {"ends quietly", [](int, char**) -> int { end_run(0); }, 0, ""},
    {"fails", [](int, char**) -> int { exit_with_error(2, "Unable to import: %s\nmore", "x"); }, 2,
     "Unable to import: x"},
    {"throws", [](int, char**) -> int { throw std::runtime_error("x"); }, 1, "Internal error"},
};

TEST(Reporters, ObserverLearnsStatusAndFirstLineOfEveryEnd) {
  set_run_end_observer(observe_end);
  for (const RunEndCase& c : RUN_END_CASES) {
    // Back to -1 and "not called", so that a case whose end is never observed cannot pass on the
    // values of the case before.
    observed_end = ObservedEnd{};
    testing::internal::CaptureStderr();
    const int status = run_reporting_failures(c.body, 0, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(observed_end.status, c.status) << c.name;
    EXPECT_EQ(observed_end.first_line, c.first_line) << c.name;
  }
  // Taken out again so that runs ended by later tests do not call it.
  set_run_end_observer(nullptr);
}

}  // namespace
