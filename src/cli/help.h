// The usage pages, generated from the option and command tables.
#pragma once

#include "cli/run_settings.h"
#include "cli/tables.h"

// The general page when the copy holds no positional argument, else the page
// of the command named by its first one.
int print_usage(RunSettings& settings);
void print_option_line(const OptionSpec& option);
// The page of one command, as "help <command>" prints it.
void print_command_help(const char* command_name);
