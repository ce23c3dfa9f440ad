// The command-line parser: one pass from left to right, each option validated
// the moment it is read.
#include "cli/parser.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_args.h"
#include "base/platform_credentials.h"
#include "base/platform_environment.h"
#include "base/platform_file.h"
#include "base/secret_mask.h"
#include "base/text.h"
#include "base/version.h"
#include "cli/help.h"
#include "convert/charset.h"

namespace {

RunSettings process_settings;
const CommandSpec* process_command = nullptr;

constexpr size_t PASSWORD_FILE_LIMIT = 255;

bool equal(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

bool accepts_option(const CommandSpec& command, int32_t id) {
  for (int32_t accepted : command.option_ids) {
    if (accepted == 0) return false;
    if (accepted == id) return true;
  }
  return false;
}

// The messages of a value that may name where its secret is kept, and
// whether a stored credential's user name is part of the secret.
struct SecretSource {
  const char* bad_variable;
  const char* bad_file;
  const char* bad_credential;
  bool takes_user_name;
};

// The user name of a stored credential is not the service's: -u names the
// account, so that one command line means the same wherever the password is kept.
constexpr SecretSource PASSWORD_SOURCE = {
    "Invalid environment variable specified for password: %s",
    "Invalid file specified for password: %s",
    "Invalid credential specified for password: %s",
    false,
};
constexpr SecretSource PROXY_AUTH_SOURCE = {
    "Invalid environment variable specified for proxy authentication: %s",
    "Invalid file specified for proxy authentication: %s",
    "Invalid credential specified for proxy authentication: %s",
    true,
};

bool carries_secret(int32_t id) { return id == OPT_PASSWORD || id == OPT_PROXY_AUTH; }

std::string secret_from_file(const char* path, const SecretSource& source) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(platform::open_stream(path, "rb"),
                                                          &std::fclose);
  if (!file) exit_with_error(EXIT_STATUS_USAGE, source.bad_file, path);
  char block[PASSWORD_FILE_LIMIT + 1] = {};
  const size_t count = std::fread(block, 1, PASSWORD_FILE_LIMIT, file.get());
  // POSIX opens a directory for reading; only the read fails.
  if (std::ferror(file.get())) exit_with_error(EXIT_STATUS_USAGE, source.bad_file, path);
  block[count] = '\0';
  block[std::strcspn(block, "\r\n")] = '\0';
  return block;
}

std::string secret_from_store(const char* name, const SecretSource& source) {
  platform::CredentialLookup lookup = platform::read_stored_credential(name);
  if (lookup.outcome == platform::CredentialOutcome::no_store) {
    exit_with_error(EXIT_STATUS_USAGE, "%s\n%s", format_text(source.bad_credential, name).c_str(),
                    platform::CREDENTIAL_STORE_HINT);
  }
  if (lookup.outcome != platform::CredentialOutcome::found)
    exit_with_error(EXIT_STATUS_USAGE, source.bad_credential, name);
  const platform::StoredCredential& credential = lookup.credential;
  if (!source.takes_user_name || credential.user_name.empty()) return credential.secret;
  return credential.user_name + ":" + credential.secret;
}

// The secret itself, or the text of the environment variable, the first
// line of the file or the stored credential that the value names.
std::string resolve_secret(const char* value, const SecretSource& source) {
  if (std::strncmp(value, "env:", 4) == 0) {
    std::optional<std::string> variable = platform::environment_value(value + 4);
    if (!variable) exit_with_error(EXIT_STATUS_USAGE, source.bad_variable, value + 4);
    return std::move(*variable);
  }
  if (std::strncmp(value, "file:", 5) == 0) return secret_from_file(value + 5, source);
  if (std::strncmp(value, "cred:", 5) == 0) return secret_from_store(value + 5, source);
  return value;
}

// The server becomes a label of the service and application host names; any
// other character would move the request, password included, to another host.
bool is_host_label(const char* value) {
  for (const char* c = value; *c != '\0'; ++c) {
    const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    const bool digit = *c >= '0' && *c <= '9';
    if (!letter && !digit && *c != '-') return false;
  }
  return true;
}

void set_proxy_auth(RunSettings& s, const char* value) {
  std::string credentials = resolve_secret(value, PROXY_AUTH_SOURCE);
  if (credentials.find(':') == std::string::npos) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Please specify proxy authentication in the format <username>:<password>");
  }
  s.proxy_auth = std::move(credentials);
}

void check_single_file_action(const RunSettings& settings) {
  if ((settings.file_actions & ~FILE_ACTION_RENAME) != 0) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Only one option of --del-file, --copy-file and --move-file can be specified!");
  }
}

void check_target_directory(const char* value) {
  if (!file_is_directory(value) || !file_is_writable(value)) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "The specified directory does not exist or is not writable: %s", value);
  }
}

// Seconds as curl takes them ("30", "2.5"), in the milliseconds libcurl wants;
// none for anything else, a negative value or one that does not fit.
std::optional<long> seconds_as_milliseconds(const char* value) {
  const char* end = value + std::strlen(value);
  double seconds = -1;
  const auto [stop, error] = std::from_chars(value, end, seconds);
  const double milliseconds = seconds * 1000;
  // The largest long as a double may round up: equal is already too large.
  const bool fits =
      milliseconds >= 0 && milliseconds < static_cast<double>(std::numeric_limits<long>::max());
  if (error != std::errc() || stop != end || !fits) return std::nullopt;
  return static_cast<long>(milliseconds);
}

void list_charsets_and_end() {
  print_charset_list();
  flush_output();
  end_run(EXIT_STATUS_OK);
}

void set_server(RunSettings& s, const char* value) {
  if (std::strlen(value) > 4 || !is_host_label(value))
    exit_with_error(EXIT_STATUS_USAGE, "Invalid server specified: %s", value);
  s.server = value;
}

void set_stage(RunSettings& s, const char* value) {
  if (!equal(value, "stable") && !equal(value, "beta")) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid stage specified: %s", value);
  }
  s.stage = value;
}

void add_delete_file(RunSettings& s) {
  check_single_file_action(s);
  s.file_actions |= FILE_ACTION_DELETE;
}

// --copy-file and --move-file: `action` is FILE_ACTION_COPY or FILE_ACTION_MOVE.
void add_copy_file(RunSettings& s, int32_t action, const char* value) {
  check_single_file_action(s);
  check_target_directory(value);
  s.file_actions |= action;
  s.target_directory = value;
}

void add_rename_file(RunSettings& s, const char* value) {
  s.file_actions |= FILE_ACTION_RENAME;
  s.rename_template = value;
}

void set_charset_fix(RunSettings& s, const char* value) {
  if (!charset_is_valid(value)) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid character set specified: %s", value);
  }
  s.charset_fix = value;
}

// Which of the two names the converter does not know, and where the known
// ones are listed.
std::string unknown_charsets_hint(const char* from, const char* to) {
  const bool knows_from = charset_is_valid(from);
  const bool knows_to = charset_is_valid(to);
  if (knows_from && knows_to)
    return format_text("  No conversion from %s to %s is available", from, to);
  const std::string unknown = !knows_from && !knows_to
                                  ? format_text("sets: %s and %s", from, to)
                                  : format_text("set: %s", knows_from ? to : from);
  return format_text(
      "  Unknown character %s; '%s import:employee --charset-list' lists the known ones",
      unknown.c_str(), PROGRAM_NAME);
}

void set_charset_conv(RunSettings& s, const char* from, const char* to) {
  // The pair is checked here, so that a wrong name is a usage error before
  // anything is read or sent; the stage that converts opens its own.
  if (!charset_open(to, from)) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Invalid character set for conversion specified: %s -> %s\n%s", from, to,
                    unknown_charsets_hint(from, to).c_str());
  }
  s.charset_from = from;
  s.charset_to = to;
}

void set_csv_delimiter(RunSettings& s, const char* value) {
  if (std::strlen(value) != 1) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid delimiter character specified: %s", value);
  }
  s.csv_delimiter = value[0];
}

void set_xml_conv(RunSettings& s, const char* value) {
  if (!file_is_regular(value))
    exit_with_error(EXIT_STATUS_USAGE, "Invalid file specified : %s", value);
  s.xml_conv = value;
}

void set_proxy(RunSettings& s, const char* value) {
  if (std::strchr(value, ':') == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE, "Please specify proxy in the format <host>:<port>");
  }
  s.proxy = value;
}

void set_connect_timeout(RunSettings& s, const char* value) {
  s.connect_timeout_ms = seconds_as_milliseconds(value);
  if (!s.connect_timeout_ms)
    exit_with_error(EXIT_STATUS_USAGE, "Invalid connect timeout specified: %s", value);
}

void set_max_time(RunSettings& s, const char* value) {
  s.max_time_ms = seconds_as_milliseconds(value);
  if (!s.max_time_ms)
    exit_with_error(EXIT_STATUS_USAGE, "Invalid maximum time specified: %s", value);
}

// A count that fits a long: the number of retries, or the seconds between them.
std::optional<long> whole_number(const char* value) {
  const char* end = value + std::strlen(value);
  long number = -1;
  const auto [stop, error] = std::from_chars(value, end, number);
  if (error != std::errc() || stop != end || stop == value || number < 0) return std::nullopt;
  return number;
}

// Enough for any outage a job may wait out; a larger count is a typing slip,
// and its doubling delays would overflow.
constexpr long MOST_RETRIES = 1000;

void set_retry(RunSettings& s, const char* value) {
  const std::optional<long> count = whole_number(value);
  if (!count || *count > MOST_RETRIES)
    exit_with_error(EXIT_STATUS_USAGE, "Invalid retry count specified: %s", value);
  s.retries = *count;
}

void set_retry_delay(RunSettings& s, const char* value) {
  s.retry_delay_seconds = whole_number(value);
  if (!s.retry_delay_seconds)
    exit_with_error(EXIT_STATUS_USAGE, "Invalid retry delay specified: %s", value);
}

void set_min_age(RunSettings& s, const char* value) {
  const std::optional<long> seconds = whole_number(value);
  if (!seconds) exit_with_error(EXIT_STATUS_USAGE, "Invalid minimum age specified: %s", value);
  s.min_age_seconds = *seconds;
}

bool carries_url(int32_t id) { return id == OPT_SVC_URL || id == OPT_APP_URL || id == OPT_PROXY; }

// The password of a URL's user information stays in the process listing for
// the whole run otherwise; the settings hold their own copy.
void hide_url_password(char* url) {
  const TextRange password = url_field_password(url);
  platform::hide_argument_part(url, password.from, password.to);
}

// Applies one accepted option; `values` holds its param_count values.
void apply_option(RunSettings& s, int32_t id, char** values) {
  const char* value = values[0];
  switch (id) {
    case OPT_VERBOSE: s.verbose = 1; break;
    case OPT_SVC_URL: s.service_url = value; break;
    case OPT_APP_URL: s.application_url = value; break;
    case OPT_USERNAME: s.username = value; break;
    case OPT_PASSWORD: s.password = resolve_secret(value, PASSWORD_SOURCE); break;
    case OPT_SERVER: set_server(s, value); break;
    case OPT_STAGE: set_stage(s, value); break;
    case OPT_TITLE: s.title = value; break;
    case OPT_COMMENT: s.comment = value; break;
    case OPT_STATUS_MAIL: s.status_mail = 1; break;
    case OPT_DELETE_FILE: add_delete_file(s); break;
    case OPT_COPY_FILE: add_copy_file(s, FILE_ACTION_COPY, value); break;
    case OPT_MOVE_FILE: add_copy_file(s, FILE_ACTION_MOVE, value); break;
    case OPT_RENAME_FILE: add_rename_file(s, value); break;
    case OPT_FORCE: s.force = 1; break;
    case OPT_CHARSET_FIX: set_charset_fix(s, value); break;
    case OPT_CHARSET_CONV: set_charset_conv(s, value, values[1]); break;
    case OPT_CHARSET_LIST: list_charsets_and_end(); break;
    case OPT_CSV_CONV: s.csv_conv = 1; break;
    case OPT_CSV_DELIMITER: set_csv_delimiter(s, value); break;
    case OPT_XML_CONV: set_xml_conv(s, value); break;
    case OPT_PROXY: set_proxy(s, value); break;
    case OPT_PROXY_AUTH: set_proxy_auth(s, value); break;
    case OPT_DUMP: s.dump_flags |= DUMP_DATA; break;
    case OPT_DUMP_EXIT: s.dump_flags |= DUMP_EXIT; break;
    case OPT_TEST: s.test_mode |= TEST_MODE; break;
    case OPT_CONNECT_TIMEOUT: set_connect_timeout(s, value); break;
    case OPT_MAX_TIME: set_max_time(s, value); break;
    case OPT_LOG_FILE: s.log_file = value; break;
    case OPT_RETRY: set_retry(s, value); break;
    case OPT_RETRY_DELAY: set_retry_delay(s, value); break;
    case OPT_NO_PROGRESS: s.no_progress = 1; break;
    case OPT_MIN_AGE: set_min_age(s, value); break;
    case OPT_MOVE_FAILED:
      check_target_directory(value);
      s.failed_directory = value;
      break;
    default: exit_with_error(EXIT_STATUS_USAGE, "Internal error");
  }
}

const OptionSpec* short_option_starting(const char* text) {
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    const char* name = option->short_name;
    if (name != nullptr && *name != '\0' && std::strncmp(text, name, std::strlen(name)) == 0) {
      return option;
    }
  }
  return nullptr;
}

// Short options run together the way getopt takes them ("-pS3cret",
// "-vpS3cret"): whatever follows a secret option's letter is its value.
std::string short_word_shown(const char* word) {
  size_t at = 1;
  while (const OptionSpec* option = short_option_starting(word + at)) {
    at += std::strlen(option->short_name);
    if (carries_secret(option->id)) return std::string(word, at);
    if (option->param_count > 0) break;
  }
  return word;
}

// A value joined with '=' is not recognised, and it may be a secret given to
// a mistyped option word ("--pasword=..."): the word is shown up to the '='.
std::string rejected_word_shown(const char* word) {
  const std::string option_word(word, std::strcspn(word, "="));
  return option_word[1] == '-' ? option_word : short_word_shown(option_word.c_str());
}

// The long option words accepted where `shown` stood that it may have been
// meant as. The listed options only: a hidden one is never suggested.
std::string option_suggestion(const std::string& shown) {
  if (shown.size() < 3 || shown[1] != '-') return "";
  // "--password=x": the name is right, only the joined value is not taken.
  if (find_option(nullptr, shown.c_str() + 2, process_command) != nullptr) return "";
  std::vector<std::string> words;
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (option->is_hidden || option->long_name == nullptr) continue;
    if (find_option(nullptr, option->long_name, process_command) == option) {
      words.push_back(std::string("--") + option->long_name);
    }
  }
  return suggestion_line(shown, std::vector<std::string_view>(words.begin(), words.end()));
}

// The lines after an unknown word's error: the words it may have been meant
// as, then where the valid words are listed.
std::string rejected_word_hints(const std::string& suggestion) {
  return (suggestion.empty() ? "" : "\n" + suggestion) +
         format_text("\n  (see '%s help')", PROGRAM_NAME);
}

// Handles the option word at argv[index]; returns the index of the next word.
int parse_option(int argc, char** argv, int index) {
  const char* word = argv[index];
  const bool is_long = word[1] == '-';
  const OptionSpec* option = is_long ? find_option(nullptr, word + 2, process_command)
                                     : find_option(word + 1, nullptr, process_command);
  if (option == nullptr) {
    const std::string shown = rejected_word_shown(word);
    exit_with_error(EXIT_STATUS_USAGE,
                    process_command != nullptr ? "Invalid option specified: %s%s"
                                               : "Invalid global option specified: %s%s",
                    shown.c_str(), rejected_word_hints(option_suggestion(shown)).c_str());
  }
  if (argc - index - 1 < option->param_count) {
    exit_with_error(EXIT_STATUS_USAGE, "Argument(s) for %s missing!", word);
  }
  ++process_settings.option_words;
  apply_option(process_settings, option->id, argv + index + 1);
  if (carries_secret(option->id)) platform::hide_argument(argv[index + 1]);
  if (carries_url(option->id)) hide_url_password(argv[index + 1]);
  return index + 1 + option->param_count;
}

bool is_export_command(const CommandSpec* command) {
  return command != nullptr && equal(command->name, "export");
}

void take_word(char* word) {
  if (process_command == nullptr) {
    process_command = find_command(word);
    if (process_command == nullptr) {
      exit_with_error(EXIT_STATUS_USAGE, "Invalid command specified: %s%s", word,
                      rejected_word_hints(command_suggestion(word)).c_str());
    }
    return;
  }
  if (process_settings.args.size() >= MAX_POSITIONAL_ARGS) {
    exit_with_error(EXIT_STATUS_USAGE, "Too many arguments specified (at most %zu are accepted)",
                    MAX_POSITIONAL_ARGS);
  }
  process_settings.args.emplace_back(word);
  if (is_export_command(process_command) && process_settings.args.size() == 1) {
    hide_url_password(word);
  }
}

// An alias counts where the command word may stand, that is after global
// options too ("-v --help"); after the command word it is an option word like
// any other.
bool take_command_alias(const char* word) {
  if (process_command != nullptr) return false;
  process_command = find_command_alias(word);
  return process_command != nullptr;
}

// "--help" or "-h" after the command word asks for that command's page, as
// "help <command>" does.
bool asks_for_command_page(const char* word) {
  return process_command != nullptr && find_command_alias(word) == find_command("help");
}

[[noreturn]] void show_command_page() {
  print_command_help(process_command->name);
  flush_output();
  end_run(EXIT_STATUS_OK);
}

}  // namespace

const RunSettings& run_settings() { return process_settings; }
const CommandSpec* selected_command() { return process_command; }

void reset_run_settings() {
  process_settings = RunSettings{};
  process_command = nullptr;
}

const OptionSpec* find_option(const char* short_name, const char* long_name,
                              const CommandSpec* command) {
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    const bool matches = (short_name != nullptr && equal(option->short_name, short_name)) ||
                         (long_name != nullptr && equal(option->long_name, long_name));
    if (!matches) continue;
    if (option->is_global) return option;
    if (command == nullptr) return nullptr;
    return accepts_option(*command, option->id) ? option : nullptr;
  }
  return nullptr;
}

void parse_command_line(int argc, char** argv) {
  reset_run_settings();
  for (int index = 1; index < argc;) {
    if (take_command_alias(argv[index])) {
      ++index;
    } else if (asks_for_command_page(argv[index])) {
      show_command_page();
    } else if (argv[index][0] == '-') {
      index = parse_option(argc, argv, index);
    } else {
      take_word(argv[index]);
      ++index;
    }
  }
  if (process_command != nullptr) return;
  RunSettings copy = process_settings;
  copy.args.clear();
  print_usage(copy);
  flush_output();
  end_run(EXIT_STATUS_OK);
}
