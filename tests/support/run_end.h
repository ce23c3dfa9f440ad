// Running code that is expected to end the run through the error reporter.
#pragma once

#include <functional>
#include <source_location>

#include "base/diagnostics.h"

namespace qdm_test {

// The RunEnd that `action` ends the run with. When `action` returns instead,
// the calling test fails at the caller's line and the result has status -1.
RunEnd run_end_of(const std::function<void()>& action,
                  std::source_location caller = std::source_location::current());

}  // namespace qdm_test
