// The usage pages, generated from the option and command tables.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"
#include "cli/tables.h"

// The general page when the copy holds no positional argument, else the page
// of the command named by its first one.
int print_usage(RunSettings& settings);
void print_option_line(const OptionSpec& option, std::FILE* out = stdout);
// The page of one command, as "help <command>" prints it.
void print_command_help(const char* command_name);
// The same page on stderr, then the error that names the missing or extra
// arguments, and the end of the run with the usage status: the command was
// given arguments, but not the number it needs, and a job that runs it must
// not pass as a success.
[[noreturn]] void fail_with_command_help(const char* command_name, const RunSettings& settings);

// What `args` lacks or has too many against a synopsis such as
// "<type> <file> [zip file]": the missing "<...>" words, or the extra words
// given, separated by blanks; a count of 0 when the number fits.
struct ArgumentMismatch {
  bool missing = false;
  size_t count = 0;
  std::string words;
};
ArgumentMismatch argument_mismatch(std::string_view synopsis, const std::vector<std::string>& args);
