/*
 * Runs an action and hands back the RunEnd it throws; exceptions of other types pass through to
 * the caller.
 */
#include "run_end.h"

#include <gtest/gtest.h>

namespace qdm_test {

RunEnd run_end_of(const std::function<void()>& action, std::source_location caller) {
  try {
    action();
  } catch (const RunEnd& end) {
    return end;
  }
  ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line())) << "the run did not end";
  return RunEnd{-1, {}, false};
}

}  // namespace qdm_test
