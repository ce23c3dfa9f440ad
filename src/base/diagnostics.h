// Reporting: error and warning lines, the end of a run and the lines of the
// diagnostic dump. Below every other part of the program: it needs nothing but
// the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/printf_format.h"

// Exit statuses.
inline constexpr int EXIT_STATUS_OK = 0;
inline constexpr int EXIT_STATUS_USAGE = 1;
inline constexpr int EXIT_STATUS_TRANSFER = 2;
inline constexpr int EXIT_STATUS_OUTPUT = 3;

// Ends the run. Thrown where a failure (or an early normal end) is detected and
// caught by the process entry alone, which prints `message` (if any) after
// "ERROR: " and returns `status`. Nothing runs after the point of the throw.
struct RunEnd {
  int status;
  std::string message;
  bool has_message;
};

// Ends the run with `status` (0 to 3): the process entry prints "ERROR: " and
// the formatted message and a line feed on stderr and exits with the status.
[[noreturn]] void exit_with_error(int status, const char* format, ...) QDM_PRINTF(2, 3);

// Prints the same "ERROR: " line at once and returns: the run goes on.
void print_error(const char* format, ...) QDM_PRINTF(1, 2);

// Ends the run with `status` and prints nothing (help pages, the character set
// list, the stop after the request dump).
[[noreturn]] void end_run(int status);

// Flushes stdout. A run whose output was lost must not end as a success:
// the first failure is kept, and the end of the run reports it.
void flush_output();

// Writes the "ERROR: " line of a run end to stderr.
void report_run_end(const RunEnd& end);

// Runs a program's body and turns every way it can end into an exit status:
// the body's result, or the status of a RunEnd after its line is reported. A
// run that would end with status 0 but could not write all of its stdout ends
// with "Unable to write output (...)" and status 3.
int run_reporting_failures(int (*body)(int, char**), int argc, char** argv);

// Told how the run ended, once, after its "ERROR: " line: the exit status and
// the first line of the error message ("" when there was none). A layer above
// registers it; it must not throw, and what it prints cannot change the status.
using RunEndObserver = void (*)(int status, std::string_view first_line);
void set_run_end_observer(RunEndObserver observer);

void print_warning(const char* format, ...) QDM_PRINTF(1, 2);

// Writes UTF-8 text to stdout or stderr: a Windows console shows its
// characters, a file or pipe gets the bytes.
void write_text(std::FILE* stream, std::string_view text);
// printf-style text on stdout, as write_text writes it.
void print_text(const char* format, ...) QDM_PRINTF(1, 2);
// Rewrites the text of every "ERROR: " and "WARNING: " line before it is
// printed: the top layer hides the run's secrets with it. It must not throw.
using ErrorTextFilter = std::string (*)(const std::string& text);
void set_error_text_filter(ErrorTextFilter filter);

// printf-style formatting into a std::string, without any length limit.
std::string format_text(const char* format, ...) QDM_PRINTF(1, 2);

// Dump mode: "=== Info: " lines and ">>> label (n bytes)" data blocks on stderr.
void dump_info(const char* format, ...) QDM_PRINTF(1, 2);
// Prints `length` as count and `text` up to its first 0 byte.
void dump_text(const char* label, const char* text, int64_t length);
