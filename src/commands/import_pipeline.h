// The import: read, convert, send, and archive the input file.
#pragma once

#include "cli/command_arguments.h"
#include "cli/run_settings.h"

// Runs every stage in its fixed order; returns after an accepted import and
// the file handling. Every failure ends the run.
void run_import_pipeline(const RunSettings& settings, const ImportArguments& arguments,
                         const char* category_word, const char* import_type);

// run_import_pipeline for an input that the caller has claimed (claim_input).
void import_claimed_input(const RunSettings& settings, const ImportArguments& arguments,
                          const char* category_word, const char* import_type);

// The path whose base name is sent: every ".csv" (any letter case) becomes ".xml".
std::string send_name_after_csv_conversion(const char* input_path);
