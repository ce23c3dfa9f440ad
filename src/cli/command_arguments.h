// The words after a command word, by what they stand for. The commands, the
// import's stages and the run log take these records; only this file knows
// at which place each word stands.
#pragma once

#include <string>

#include "cli/run_settings.h"

struct ImportArguments {
  std::string type;   // the import type's name, as typed
  std::string input;  // the input file, or the wildcards of an inbox
  OptionalText zip;   // the ZIP file sent with the input
};

struct ExportArguments {
  std::string url;
  std::string output;  // the output file's name template
};

// A word the command line lacks is empty: a run refused for its argument
// count still names what it was given in its log line.
ImportArguments import_arguments(const RunSettings& settings);
ExportArguments export_arguments(const RunSettings& settings);

// The command whose page "help <command>" asks for; none for the general page.
OptionalText help_topic(const RunSettings& settings);
