// The two import commands: local checks, the type lookup, then the pipeline.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/text.h"
#include "base/wildcards.h"
#include "cli/command_arguments.h"
#include "cli/help.h"
#include "cli/tables.h"
#include "commands/commands.h"
#include "commands/import_pipeline.h"
#include "commands/inbox.h"
#include "commands/type_tables.h"

namespace {

// What sets the two import commands apart; run_import_command treats them alike otherwise.
// `type_table` must end with a row whose type_name is nullptr, since type_suggestion walks it
// until then.
struct ImportCommand {
  const char* name;
  const char* category_word;
  const ImportTypeRow* type_table;
};

constexpr ImportCommand EMPLOYEE_IMPORT{"import:employee", "employee", EMPLOYEE_TYPE_TABLE};
constexpr ImportCommand RECRUITING_IMPORT{"import:recruiting", "recruiting", RECRUITING_TYPE_TABLE};

void check_input_file(const char* input_path) {
  if (!file_is_regular(input_path) || !file_is_readable(input_path)) {
    exit_with_error(EXIT_STATUS_USAGE, "The specified file does not exist or is not readable: %s",
                    input_path);
  }
}

// The line after an unknown type's error that names the types it may have
// been meant as.
std::string type_suggestion(const ImportTypeRow* table, const char* type_name) {
  std::vector<std::string_view> names;
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    names.emplace_back(row->type_name);
  }
  const std::string line = suggestion_line(type_name, names);
  // The caller prints this directly after the type name, so the line break belongs here; without a
  // suggestion the error stays a single line.
  return line.empty() ? "" : "\n" + line;
}

// Ends the run at the first check that fails, so a missing username or password is reported before
// a wrong type or file. Returns what the command's table gives for the type word.
const char* checked_import_type(const ImportCommand& command, const RunSettings& settings,
                                const ImportArguments& arguments) {
  // A username is required only without an application URL; the password is required either way.
  if (!settings.application_url && !settings.username) {
    exit_with_error(EXIT_STATUS_USAGE, "Please specify the username");
  }
  if (!settings.password) exit_with_error(EXIT_STATUS_USAGE, "Please specify the password");
  const char* type_name = arguments.type.c_str();
  const char* import_type = import_type_for(command.type_table, type_name);
  if (import_type == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid type specified: %s%s", type_name,
                    type_suggestion(command.type_table, type_name).c_str());
  }
  const char* input_path = arguments.input.c_str();
  // Each file a wildcard matches is checked when its turn comes.
  if (!path_has_wildcards(input_path)) check_input_file(input_path);
  // Tests the import type found in the table, in any letter case, not the word the user typed.
  if (settings.charset_fix && text_find_nocase(import_type, "xml") == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "The option --charset-fix can only be used with xml imports");
  }
  return import_type;
}

int run_import_command(const ImportCommand& command, RunSettings& settings) {
  // Comes before the argument count, so that asking for the page without any arguments shows it
  // and returns 0.
  if (settings.asks_for_command_page()) {
    print_command_help(command.name);
    return 0;
  }
  if (settings.arg_count() != 2 && settings.arg_count() != 3)
    fail_with_command_help(command.name, settings);
  const ImportArguments arguments = import_arguments(settings);
  const char* import_type = checked_import_type(command, settings, arguments);
  // Nothing returns after the inbox call, so this relies on run_import_inbox ending the run
  // itself; otherwise the wildcard pattern would reach run_single_import as a path.
  if (path_has_wildcards(arguments.input)) {
    run_import_inbox(settings, arguments, command.category_word, import_type);
  }
  run_single_import(settings, arguments, command.category_word, import_type);
  return 0;
}

}  // namespace

// A CommandHandler receives only the settings, so each handler supplies its own ImportCommand
// here.
int command_import_employee(RunSettings& settings) {
  return run_import_command(EMPLOYEE_IMPORT, settings);
}

int command_import_recruiting(RunSettings& settings) {
  return run_import_command(RECRUITING_IMPORT, settings);
}
