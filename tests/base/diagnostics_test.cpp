#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/run_end.h"

namespace {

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
