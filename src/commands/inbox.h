// Imports of every file that a wildcard argument matches, and the place for
// inputs whose import must not simply run again.
#pragma once

#include "cli/command_arguments.h"
#include "cli/run_settings.h"

// Imports each regular file that the wildcards of the input argument match,
// in byte order of its name, each as its own run would be, and ends the run
// with the highest of their exit statuses. A transfer failure or an import
// sent without an answer ends it there: the files not yet tried wait for the
// next run.
[[noreturn]] void run_import_inbox(const RunSettings& settings, const ImportArguments& arguments,
                                   const char* category_word, const char* import_type);

// Imports the input argument alone; with --move-failed an input whose import
// failed so that it must not simply run again is moved there before the run
// ends.
void run_single_import(const RunSettings& settings, const ImportArguments& arguments,
                       const char* category_word, const char* import_type);
