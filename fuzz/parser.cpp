// The command-line parser over fuzzed argument vectors: one word per line.
#include "cli/parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr size_t MAX_WORDS = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"quorvia-data-manager"};
  for (std::string_view word : fuzz::split(fuzz::as_text(data, size), "\n")) {
    // The program name already counts as one word, so up to 300 fuzzed words get in and argv holds
    // at most 301 before its null.
    if (words.size() > MAX_WORDS) break;
    words.emplace_back(word);
  }
  std::vector<char*> argv;
  // Pointers are taken only once the list is complete: a growing vector moves its strings, and
  // short ones carry their characters along.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  fuzz::CapturedStdio quiet;
  fuzz::allowing_run_end([&] {
    parse_command_line(static_cast<int>(words.size()), argv.data());
    if (selected_command() == nullptr) fuzz::finding("parse returned without a command");
    if (run_settings().args.size() > MAX_POSITIONAL_ARGS) {
      fuzz::finding("more positional arguments than allowed were kept");
    }
  });
  // Placed after the guarded call so that a refused command line, too, leaves no settings for the
  // next input.
  reset_run_settings();
  return 0;
}
