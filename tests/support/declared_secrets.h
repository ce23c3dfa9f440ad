// Secrets that a test gives the program, and the check that no run shows
// them: not on stdout, not on stderr, not in the run log.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qdm_test {

// While one lives, every run of a program (run_program) looks for each of
// `secrets` in its stdout, its stderr and the run log its command line names
// with --log-file, and fails the test for every one it finds.
class DeclaredSecrets {
 public:
  explicit DeclaredSecrets(std::vector<std::string> secrets);
  DeclaredSecrets(const DeclaredSecrets&) = delete;
  DeclaredSecrets& operator=(const DeclaredSecrets&) = delete;
  ~DeclaredSecrets();
};

// The check itself, after a run with `args` (argv[0] first) and `options`.
void expect_no_declared_secret(const std::vector<std::string>& args, const RunOptions& options,
                               const RunResult& result);

}  // namespace qdm_test
