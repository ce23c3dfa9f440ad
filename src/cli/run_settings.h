// Everything the command line selects for one run.
#pragma once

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
  std::optional<long> connect_timeout_ms;   // --connect-timeout; the session's default otherwise
  std::optional<long> max_time_ms;          // --max-time; no limit otherwise
  OptionalText log_file;                    // --log-file; no run log otherwise
  long retries = 0;                         // --retry
  std::optional<long> retry_delay_seconds;  // --retry-delay; the session's default otherwise
  int32_t dump_flags = 0;
  int32_t no_progress = 0;        // --no-progress
  long min_age_seconds = 0;       // --min-age; 0: any age
  OptionalText failed_directory;  // --move-failed
  std::vector<std::string> args;  // at most MAX_POSITIONAL_ARGS
  int32_t option_words = 0;       // options given, before or after the command word

  int32_t arg_count() const { return static_cast<int32_t>(args.size()); }
  bool dump_mode() const { return dump_flags != 0; }
  // The command word alone asks for its page.
  bool asks_for_command_page() const { return args.empty() && option_words == 0; }
};
