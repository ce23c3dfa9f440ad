#include "cli/help.h"

#include <cstdio>
#include <cstring>

#include "base/diagnostics.h"
#include "base/version.h"
#include "cli/parser.h"

namespace {

constexpr int HELP_COLUMN = 43;

void print_help_text(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    std::putchar(*c);
    if (*c == '\n') std::printf("%*s", HELP_COLUMN, "");
  }
  std::putchar('\n');
}

void print_global_options() {
  std::printf("\nGlobal Options:\n\n");
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (option->is_global && !option->is_hidden) print_option_line(*option);
  }
  std::printf("\n");
}

void print_command_options(const CommandSpec& command) {
  if (command.option_ids[0] == 0) return;
  std::printf("\nOptions:\n\n");
  for (int32_t id : command.option_ids) {
    if (id == 0) break;
    for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
      if (option->id == id && !option->is_hidden) print_option_line(*option);
    }
  }
  std::printf("\n");
}

}  // namespace

void print_option_line(const OptionSpec& option) {
  const char* separator = "  ";
  if (option.short_name != nullptr) {
    std::printf("  -%s", option.short_name);
    separator = ", ";
  } else {
    std::printf("    ");
  }
  if (option.long_name != nullptr) {
    std::printf("%s--%-16s ", separator, option.long_name);
  } else {
    std::printf("%21s", "");
  }
  for (int position = 0; position < 3; ++position) {
    std::printf(position < option.param_count ? "<...> " : "      ");
  }
  print_help_text(option.help_text);
}

int print_usage(RunSettings& settings) {
  const CommandSpec* command = nullptr;
  if (settings.arg_count() != 0) {
    command = find_command(settings.args[0].c_str());
    if (command == nullptr) {
      print_error("Invalid command specified: %s\n", settings.args[0].c_str());
      settings = RunSettings{};
      print_usage(settings);
      flush_output();
      end_run(EXIT_STATUS_USAGE);
    }
    std::printf("Usage: %s [global options] %s [options] %s\n", PROGRAM_NAME, command->name,
                command->synopsis);
  } else {
    std::printf("Usage: %s [global options] <command> [options]\n\nCommands:\n\n", PROGRAM_NAME);
    for (const CommandSpec* row = COMMAND_TABLE; row->name != nullptr; ++row) {
      if (!row->is_hidden) std::printf("  %-40s %s\n", row->name, row->description);
    }
    std::printf("\n");
  }
  print_global_options();
  if (command == nullptr) return 0;
  print_command_options(*command);
  std::printf("\n%s\n", command->long_help);
  return 0;
}

void print_command_help(const char* command_name) {
  RunSettings page;
  page.args.emplace_back(command_name);
  print_usage(page);
}
