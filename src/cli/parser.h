// The command-line parser and the process-wide settings it leaves.
#pragma once

#include "cli/run_settings.h"
#include "cli/tables.h"

// The process-wide settings as the parser left them.
const RunSettings& run_settings();
const CommandSpec* selected_command();

// Parses the whole command line into the process-wide settings. Returns only
// when a command word was found and every option was accepted.
void parse_command_line(int argc, char** argv);
const OptionSpec* find_option(const char* short_name, const char* long_name,
                              const CommandSpec* command);
// Forgets everything a previous parse set (for tests that parse twice).
void reset_run_settings();
