// The help command: the general page, or the page of the command it names.
#include "cli/help.h"
#include "commands/commands.h"

int command_help(RunSettings& settings) { return print_usage(settings); }
