// The command-line parser and the process-wide settings it leaves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"
#include "cli/tables.h"

// The process-wide settings as the parser left them.
const RunSettings& run_settings();
const CommandSpec* selected_command();

// Parses the whole command line into the process-wide settings. Returns only
// when a command word was found and every option was accepted.
void parse_command_line(int argc, char** argv);
// The command row whose name is exactly `word`, or nullptr.
const CommandSpec* find_command(const char* word);
// "  did you mean 'WORD'?" (or "'A' or 'B'", "'A', 'B' or 'C'") for the words
// of `candidates` that `word` may have been meant as (text_words_meant); ""
// when there are none.
std::string suggestion_line(std::string_view word, const std::vector<std::string_view>& candidates);
// The same for the shown command words.
std::string command_suggestion(const char* word);
const OptionSpec* find_option(const char* short_name, const char* long_name,
                              const CommandSpec* command);
// Forgets everything a previous parse set (for tests that parse twice).
void reset_run_settings();
