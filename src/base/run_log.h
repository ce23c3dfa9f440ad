// The run log: one line per run, appended to a file that scheduled jobs share.
// A line is tab-separated "key=value" fields in a fixed order:
//   time pid command type input output read sent duration_ms status error delivery
// where "-" stands for a value that the run does not have. Backslash, tab,
// line feed and carriage return in a value are written as \\, \t, \n and \r,
// and other control bytes as \xHH, so a line never breaks and a field never
// splits.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

struct RunLogRecord {
  std::string time;  // ISO 8601 local time with its offset from UTC
  long long pid = 0;
  std::string command;
  std::string type;
  std::string input;
  std::string output;
  int64_t bytes_read = 0;  // received from the service
  int64_t bytes_sent = 0;  // sent to the service
  int64_t duration_ms = 0;
  int status = 0;
  std::string error;  // the first line of the error message
  // How far an import's request got: not-sent, unknown, refused, accepted.
  std::string delivery;
};

// `value` as one field value: escaped, and "-" when empty.
std::string run_log_value(std::string_view value);

// The record's line, line feed included.
std::string run_log_line(const RunLogRecord& record);

// "2026-12-16T21:05:03+01:00": the local time `local`, east of UTC by
// `offset_seconds`.
std::string iso8601_time(const std::tm& local, long offset_seconds);

// `when` in the process's local time zone, with its offset from UTC then.
std::string iso8601_local_time(std::time_t when);

// What append_run_log_line returns for a path that is no regular file.
inline constexpr int RUN_LOG_NOT_A_FILE = -1;

// Appends `line` to the file at `path` with a single write, so that lines of
// runs that end at the same time never mix; after a line that a full disk cut
// short, a line feed goes first. Only a regular file is written. Returns 0,
// RUN_LOG_NOT_A_FILE, or the errno of the failure. Async-signal-safe on POSIX.
int append_run_log_line(const char* path, std::string_view line);
