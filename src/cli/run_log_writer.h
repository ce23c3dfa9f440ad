// The line that --log-file appends when the run ends, however it ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_log.h"
#include "base/secret_mask.h"
#include "cli/run_settings.h"
#include "cli/tables.h"

// Notes the start of the run and has its end appended to the --log-file the
// command line names, if any.
void start_run_log();

// Hides the run's own secrets (the password and the proxy credentials) and
// the user information of URLs.
SecretMasker run_secret_masker(const RunSettings& settings);

// The record of a run of `command` (nullptr: none was chosen) that ended with
// `status` and `error`; the time, process id, byte counts and duration are
// left for the caller.
RunLogRecord run_log_record(const RunSettings& settings, const CommandSpec* command, int status,
                            std::string_view error);
