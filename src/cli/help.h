// The usage pages and the version banner, generated from the tables.
#pragma once

#include "cli/run_settings.h"

// The general page when the copy holds no positional argument, else the page
// of the command named by its first one.
int print_usage(RunSettings& settings);
void print_option_line(const OptionSpec& option);
int print_version(RunSettings& settings);
// The page of one command, as "help <command>" prints it.
void print_command_help(const char* command_name);
