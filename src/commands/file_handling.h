// Copy, move or delete of the input file after an accepted import.
#pragma once

#include <string>

#include "base/file_identity.h"
#include "cli/run_settings.h"

// Acts on settings.file_actions for the input at `input_path`; any failure
// ends the run with status 3, and so does an input file that is no longer the
// file `imported` describes.
void handle_input_file(const RunSettings& settings, const std::string& input_path,
                       const FileIdentity& imported);

// Ends the run with status 3, before anything is read or sent, when the copy
// is sure to be refused after an accepted import: its target's name cannot
// change meanwhile (no time field in it) and the target exists already. A
// refusal found only afterwards leaves the input where the next run sends it
// again.
void refuse_file_actions_bound_to_fail(const RunSettings& settings, const std::string& input_path);

// The copy's path: target directory, separator, and the base name of the
// input file or the expanded rename template.
std::string copy_target_path(const RunSettings& settings, const std::string& input_path);
