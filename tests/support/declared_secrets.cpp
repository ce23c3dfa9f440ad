/*
 * Keeps a process-wide stack of the secret lists that tests have declared and searches the results
 * of a finished program run for them. Constructing a DeclaredSecrets pushes a list and destroying
 * it pops one, while the check works on a copy taken under the mutex. With nothing declared the
 * check returns before it touches the log file.
 */
#include "support/declared_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace qdm_test {

namespace {

std::mutex declared_mutex;
std::vector<std::vector<std::string>> declared;  // one entry per live declaration

std::vector<std::string> secrets_declared() {
  const std::lock_guard lock(declared_mutex);
  std::vector<std::string> all;
  for (const std::vector<std::string>& secrets : declared) {
    all.insert(all.end(), secrets.begin(), secrets.end());
  }
  return all;
}

// The run log the command line names, as the program found it from its
// working directory; "" when it names none.
std::string run_log_path(const std::vector<std::string>& args, const RunOptions& options) {
  // Only the form with the path as a separate argument is recognised. With "--log-file run.log"
  // and working directory "/tmp/w" the result is "/tmp/w/run.log".
  const auto option = std::find(args.begin(), args.end(), "--log-file");
  if (option == args.end() || option + 1 == args.end()) return "";
  const std::filesystem::path path(*(option + 1));
  if (path.is_absolute() || options.working_directory.empty()) return path.string();
  return (std::filesystem::path(options.working_directory) / path).string();
}

void expect_absent(const std::string& secret, const std::string& text, const char* where) {
  EXPECT_EQ(text.find(secret), std::string::npos)
      << "the secret \"" << secret << "\" shows in " << where << ":\n"
      << text;
}

}  // namespace

DeclaredSecrets::DeclaredSecrets(std::vector<std::string> secrets) {
  const std::lock_guard lock(declared_mutex);
  declared.push_back(std::move(secrets));
}

DeclaredSecrets::~DeclaredSecrets() {
  const std::lock_guard lock(declared_mutex);
  // Removes the newest entry, whichever object is dying, so declarations must end in reverse order
  // of creation, as nested scopes do.
  declared.pop_back();
}

void expect_no_declared_secret(const std::vector<std::string>& args, const RunOptions& options,
                               const RunResult& result) {
  const std::vector<std::string> secrets = secrets_declared();
  if (secrets.empty()) return;
  const std::string log_path = run_log_path(args, options);
  std::error_code error;
  const std::string log = !log_path.empty() && std::filesystem::is_regular_file(log_path, error)
                              ? read_file(log_path)
                              : "";
  for (const std::string& secret : secrets) {
    // An empty text is found at position 0 of every string, so it would fail each run.
    if (secret.empty()) continue;
    expect_absent(secret, result.out, "stdout");
    expect_absent(secret, result.err, "stderr");
    expect_absent(secret, log, "the run log");
  }
}

}  // namespace qdm_test
