// The option and command tables: data that the parser and the help pages walk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"

// The ids of the option table's rows. The values are fixed: gaps are ids no
// longer in use.
enum OptionId : int32_t {
  OPT_END = 0,  // ends a command's option list
  OPT_VERBOSE = 1,
  OPT_SVC_URL = 3,
  OPT_APP_URL = 4,
  OPT_USERNAME = 6,
  OPT_PASSWORD = 7,
  OPT_SERVER = 8,
  OPT_STAGE = 9,
  OPT_TITLE = 10,
  OPT_COMMENT = 11,
  OPT_STATUS_MAIL = 12,
  OPT_DELETE_FILE = 13,
  OPT_COPY_FILE = 14,
  OPT_MOVE_FILE = 15,
  OPT_RENAME_FILE = 16,
  OPT_FORCE = 17,
  OPT_CHARSET_FIX = 18,
  OPT_CHARSET_CONV = 19,
  OPT_CHARSET_LIST = 20,
  OPT_CSV_CONV = 21,
  OPT_CSV_DELIMITER = 22,
  OPT_XML_CONV = 23,
  OPT_PROXY = 24,
  OPT_PROXY_AUTH = 25,
  OPT_DUMP = 26,
  OPT_DUMP_EXIT = 27,
  OPT_TEST = 28,
  OPT_CONNECT_TIMEOUT = 41,
  OPT_MAX_TIME = 42,
  OPT_LOG_FILE = 43,
  OPT_RETRY = 44,
  OPT_RETRY_DELAY = 45,
  OPT_NO_PROGRESS = 46,
  OPT_MIN_AGE = 47,
  OPT_MOVE_FAILED = 48,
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
inline constexpr size_t MAX_COMMAND_ALIASES = 2;

struct CommandSpec {
  const char* name;
  CommandHandler handler;
  int32_t is_hidden;
  const char* description;
  const char* synopsis;
  const char* long_help;
  std::array<int32_t, MAX_COMMAND_OPTIONS> option_ids;  // ended by 0
  // Option-like spellings that stand for the command word where it may stand
  // ("--help" for "help"), as users of every other tool type them; nullptr
  // fills the unused places. Never listed by the help pages.
  std::array<const char*, MAX_COMMAND_ALIASES> aliases;
};

// The option and command tables; each ends with a terminating row (id 0, name nullptr).
extern const OptionSpec OPTION_TABLE[];
extern const CommandSpec COMMAND_TABLE[];

// The command row whose name is exactly `word`, or nullptr.
const CommandSpec* find_command(const char* word);
// The command row that has `word` among its aliases, or nullptr.
const CommandSpec* find_command_alias(const char* word);
// "  did you mean 'WORD'?" (or "'A' or 'B'", "'A', 'B' or 'C'") for the words
// of `candidates` that `word` may have been meant as (text_words_meant); ""
// when there are none.
std::string suggestion_line(std::string_view word, const std::vector<std::string_view>& candidates);
// The same for the shown command words.
std::string command_suggestion(const char* word);
