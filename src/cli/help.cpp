#include "cli/help.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/version.h"
#include "cli/command_arguments.h"
#include "cli/tables.h"

namespace {

// Width that print_option_line fills before the help text: 4 for a one-letter short name, 21 for
// the long name, 3 slots of 6 for values, so 4 + 21 + 18 = 43. Change these widths together, or
// continuation lines lose their alignment.
constexpr int HELP_COLUMN = 43;

void print_help_text(const char* text, std::FILE* out) {
  for (const char* c = text; *c != '\0'; ++c) {
    std::fputc(*c, out);
    if (*c == '\n') std::fprintf(out, "%*s", HELP_COLUMN, "");
  }
  std::fputc('\n', out);
}

void print_global_options(std::FILE* out) {
  std::fprintf(out, "\nGlobal Options:\n\n");
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (option->is_global && !option->is_hidden) print_option_line(*option, out);
  }
  std::fprintf(out, "\n");
}

void print_command_options(const CommandSpec& command, std::FILE* out) {
  // The id list ends at 0, so a leading 0 means no options and the heading is left out.
  if (command.option_ids[0] == 0) return;
  std::fprintf(out, "\nOptions:\n\n");
  for (int32_t id : command.option_ids) {
    if (id == 0) break;
    for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
      if (option->id == id && !option->is_hidden) print_option_line(*option, out);
    }
  }
  std::fprintf(out, "\n");
}

// The page of a command found in the table.
void print_command_page(const CommandSpec& command, std::FILE* out) {
  std::fprintf(out, "Usage: %s [global options] %s [options] %s\n", PROGRAM_NAME, command.name,
               command.synopsis);
  print_global_options(out);
  print_command_options(command, out);
  std::fprintf(out, "\n%s\n", command.long_help);
}

// The synopsis's words: "<type>" must be given, "[zip file]" may be.
struct SynopsisWords {
  std::vector<std::string> required;
  size_t optional = 0;
};

SynopsisWords synopsis_words(std::string_view synopsis) {
  SynopsisWords words;
  for (size_t at = synopsis.find_first_of("<["); at != std::string_view::npos;
       at = synopsis.find_first_of("<[", at + 1)) {
    const size_t close = synopsis.find(synopsis[at] == '<' ? '>' : ']', at);
    if (close == std::string_view::npos) break;
    if (synopsis[at] == '<') {
      words.required.emplace_back(synopsis.substr(at, close - at + 1));
    } else {
      ++words.optional;
    }
    at = close;
  }
  return words;
}

}  // namespace

ArgumentMismatch argument_mismatch(std::string_view synopsis,
                                   const std::vector<std::string>& args) {
  const SynopsisWords words = synopsis_words(synopsis);
  ArgumentMismatch mismatch;
  for (size_t i = args.size(); i < words.required.size(); ++i) {
    mismatch.missing = true;
    mismatch.words += (mismatch.count++ == 0 ? "" : " ") + words.required[i];
  }
  for (size_t i = words.required.size() + words.optional; i < args.size(); ++i) {
    mismatch.words += (mismatch.count++ == 0 ? "" : " ") + args[i];
  }
  return mismatch;
}

void print_option_line(const OptionSpec& option, std::FILE* out) {
  const char* separator = "  ";
  if (option.short_name != nullptr) {
    std::fprintf(out, "  -%s", option.short_name);
    separator = ", ";
  } else {
    std::fprintf(out, "    ");
  }
  if (option.long_name != nullptr) {
    std::fprintf(out, "%s--%-16s ", separator, option.long_name);
  } else {
    std::fprintf(out, "%21s", "");
  }
  // Unused value slots are padded with blanks: one parameter gives "<...> " and 12 spaces.
  for (int position = 0; position < 3; ++position) {
    std::fputs(position < option.param_count ? "<...> " : "      ", out);
  }
  print_help_text(option.help_text, out);
  // A page longer than the stream's buffer would otherwise fail inside a
  // print call, which keeps no reason; a flush keeps the one of its write.
  if (out == stdout) flush_output();
}

int print_usage(RunSettings& settings) {
  if (const OptionalText topic = help_topic(settings)) {
    const CommandSpec* command = find_command(topic->c_str());
    if (command == nullptr) {
      print_error("Invalid command specified: %s\n%s", topic->c_str(),
                  command_suggestion(topic->c_str()).c_str());
      settings = RunSettings{};
      print_usage(settings);
      flush_output();
      end_run(EXIT_STATUS_USAGE);
    }
    print_command_page(*command, stdout);
    return 0;
  }
  std::printf("Usage: %s [global options] <command> [options]\n\nCommands:\n\n", PROGRAM_NAME);
  for (const CommandSpec* row = COMMAND_TABLE; row->name != nullptr; ++row) {
    if (!row->is_hidden) std::printf("  %-40s %s\n", row->name, row->description);
  }
  std::printf("\n");
  print_global_options(stdout);
  return 0;
}

void print_command_help(const char* command_name) {
  RunSettings page;
  page.args.emplace_back(command_name);
  print_usage(page);
}

void fail_with_command_help(const char* command_name, const RunSettings& settings) {
  const CommandSpec* command = find_command(command_name);
  if (command == nullptr) exit_with_error(EXIT_STATUS_USAGE, "Internal error");
  // Whatever a job's log holds from stdout comes before the page.
  std::fflush(stdout);
  print_command_page(*command, stderr);
  const ArgumentMismatch mismatch = argument_mismatch(command->synopsis, settings.args);
  if (mismatch.count == 0) end_run(EXIT_STATUS_USAGE);
  exit_with_error(EXIT_STATUS_USAGE, "%s%s: %s",
                  mismatch.missing ? "Missing argument" : "Extra argument",
                  mismatch.count > 1 ? "s" : "", mismatch.words.c_str());
}
