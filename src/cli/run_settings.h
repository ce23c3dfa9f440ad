// Everything the command line selects for one run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int32_t FILE_ACTION_DELETE = 1;
inline constexpr int32_t FILE_ACTION_COPY = 2;
inline constexpr int32_t FILE_ACTION_MOVE = 3;  // copy and delete
inline constexpr int32_t FILE_ACTION_RENAME = 4;

inline constexpr int32_t DUMP_DATA = 1;
inline constexpr int32_t DUMP_EXIT = 4;

inline constexpr int32_t TEST_MODE = 1;

inline constexpr size_t MAX_POSITIONAL_ARGS = 256;

using OptionalText = std::optional<std::string>;

struct RunSettings {
  int32_t verbose = 0;
  OptionalText username;
  OptionalText password;
  OptionalText server;
  OptionalText stage;
  int32_t status_mail = 0;
  OptionalText title;
  OptionalText comment;
  int32_t test_mode = 0;
  OptionalText service_url;
  OptionalText application_url;
  int32_t file_actions = 0;
  OptionalText target_directory;
  OptionalText rename_template;
  int32_t force = 0;
  OptionalText charset_from;
  OptionalText charset_to;
  OptionalText charset_fix;
  int32_t csv_conv = 0;
  char csv_delimiter = 0;
  OptionalText xml_conv;
  OptionalText proxy;
  OptionalText proxy_auth;
  std::optional<long> connect_timeout_ms;  // --connect-timeout; the session's default otherwise
  std::optional<long> max_time_ms;         // --max-time; no limit otherwise
  int32_t dump_flags = 0;
  std::vector<std::string> args;  // at most MAX_POSITIONAL_ARGS

  int32_t arg_count() const { return static_cast<int32_t>(args.size()); }
  bool dump_mode() const { return dump_flags != 0; }
};

using CommandHandler = int (*)(RunSettings& settings);

struct OptionSpec {
  int32_t id;
  const char* long_name;   // nullptr: none
  const char* short_name;  // nullptr: none
  int32_t param_count;
  int32_t is_global;
  int32_t is_hidden;
  const char* help_text;
};

inline constexpr size_t MAX_COMMAND_OPTIONS = 256;

struct CommandSpec {
  const char* name;
  CommandHandler handler;
  int32_t is_hidden;
  const char* description;
  const char* synopsis;
  const char* long_help;
  std::array<int32_t, MAX_COMMAND_OPTIONS> option_ids;  // ended by 0
};

// The option and command tables; each ends with a terminating row (id 0, name nullptr).
extern const OptionSpec OPTION_TABLE[];
extern const CommandSpec COMMAND_TABLE[];

inline constexpr const char* PROGRAM_NAME = "quorvia-data-manager";
inline constexpr const char* PROGRAM_VERSION = "1.20.0";
inline constexpr const char* PROGRAM_BUILD_DATE = "20251213";
inline constexpr const char* PROGRAM_VERSION_SUFFIX = "";

// The process-wide settings as the parser left them.
const RunSettings& run_settings();
const CommandSpec* selected_command();

// Parses the whole command line into the process-wide settings. Returns only
// when a command word was found and every option was accepted.
void parse_command_line(int argc, char** argv);
// The command row whose name is exactly `word`, or nullptr.
const CommandSpec* find_command(const char* word);
const OptionSpec* find_option(const char* short_name, const char* long_name,
                              const CommandSpec* command);
// Forgets everything a previous parse set (for tests that parse twice).
void reset_run_settings();
