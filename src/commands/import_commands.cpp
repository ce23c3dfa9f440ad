// Placeholder, replaced by the real implementation.
#include "cli/commands.h"

int command_import_employee(RunSettings&) { return 0; }
int command_import_recruiting(RunSettings&) { return 0; }
