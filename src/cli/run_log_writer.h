// The line that --log-file appends when the run ends, however it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_log.h"
#include "base/secret_mask.h"
#include "cli/command_arguments.h"
#include "cli/run_settings.h"
#include "cli/tables.h"

// Notes the start of the run and has its end appended to the --log-file the
// command line names, if any.
void start_run_log();

// Once the command line is read: a run that SIGINT, SIGTERM or SIGHUP ends
// still gets its line, with status 128 + N and "Interrupted by SIGTERM" (the
// byte counts as they were when it was prepared).
void prepare_run_log_for_interrupts();

// A run that imports several files writes one line for each, naming that
// file (`file`: the run's words with its path as the input), and none when it
// ends: the file's start, and its end with its status and error message.
void begin_input_run_line(const RunSettings& settings, const ImportArguments& file);
void append_input_run_line(const RunSettings& settings, const ImportArguments& file, int status,
                           std::string_view error);

// The file the run wrote (the export's output as its template came out, the
// import's archive copy), for the line's output field.
void note_run_output(const std::string& path);

// Hides the run's own secrets (the password and the proxy credentials) and
// the user information of URLs.
SecretMasker run_secret_masker(const RunSettings& settings);

// The record of a run of `command` (nullptr: none was chosen) that ended with
// `status` and `error`; the time, process id, byte counts and duration are
// left for the caller.
RunLogRecord run_log_record(const RunSettings& settings, const CommandSpec* command, int status,
                            std::string_view error);
