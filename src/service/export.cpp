// Placeholder, replaced by the real implementation.
#include "cli/commands.h"

int command_export(RunSettings&) { return 0; }
