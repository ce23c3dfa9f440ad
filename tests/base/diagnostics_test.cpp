#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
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
  if (pipe2(pipe_ends, O_DIRECT) != 0) return {"no packet pipe"};
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(pipe_ends[1], 2);
  body();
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
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Line 3: Invalid number of columns: 2 vs 4\n"
            "ERROR: Invalid command specified: x\n\n");
}

}  // namespace
