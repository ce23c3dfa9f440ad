// The handlers of the command table.
#pragma once

#include "cli/run_settings.h"

int command_help(RunSettings& settings);
int command_version(RunSettings& settings);
int command_import_employee(RunSettings& settings);
int command_import_recruiting(RunSettings& settings);
int command_export(RunSettings& settings);
