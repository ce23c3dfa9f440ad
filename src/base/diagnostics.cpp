/*
 * Formats printf-style text, writes it to stdout or stderr, and ends a run by throwing a RunEnd
 * that carries a status and perhaps a message. run_reporting_failures calls the program body,
 * turns an escaping RunEnd or standard exception into one ERROR line and a status, then checks
 * that standard output was really written before telling the observer. The text filter, the first
 * output error, the ending message and the observer are file-level state without locking, so a
 * filter covers just the messages written after it is set.
 */
#include "base/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "base/platform_terminal.h"

namespace {

// Formats twice: the first pass only measures, on a copy because a va_list can be walked once. For
// "%d" with 42 it returns 2, and the second pass gets size 3, its 0 byte landing on the string's
// own terminator. A formatting error gives an empty string, as empty output does.
std::string format_args(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

ErrorTextFilter error_text_filter = nullptr;

void write_line(const char* prefix, const std::string& message) {
  // The filter sees the message without its prefix. Dump output does not pass through here and
  // stays unfiltered.
  const std::string shown = error_text_filter != nullptr ? error_text_filter(message) : message;
  write_text(stderr, prefix + shown + '\n');
}

// The first failure to write standard output; reported when the run ends.
int output_error = 0;

}  // namespace

void write_text(std::FILE* stream, std::string_view text) {
  bool written = false;
  if (platform::write_to_console(stream, text, written)) {
    // A failed fwrite below is not noted here; it shows later through the stream's error flag or
    // the final flush.
    if (!written && stream == stdout && output_error == 0) output_error = EIO;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
}

void print_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_args(format, args);
  va_end(args);
  write_text(stdout, text);
}
void set_error_text_filter(ErrorTextFilter filter) { error_text_filter = filter; }

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_args(format, args);
  va_end(args);
  return text;
}

void exit_with_error(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_args(format, args);
  va_end(args);
  // Nothing is printed yet: the stack unwinds first, and run_body reports the message.
  throw RunEnd{status, std::move(message), true};
}

void print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_args(format, args);
  va_end(args);
  write_line("ERROR: ", message);
}

void end_run(int status) { throw RunEnd{status, {}, false}; }

void flush_output() {
  // Cleared so that a flush failing without setting errno counts as EIO, not as some older error.
  errno = 0;
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

void report_run_end(const RunEnd& end) {
  if (end.has_message) write_line("ERROR: ", end.message);
  std::fflush(stderr);
}

namespace {

// The message of the run end that was reported last: the one that ended the run.
std::string ending_message;
RunEndObserver run_end_observer = nullptr;

int report_and_return(const RunEnd& end) {
  ending_message = end.has_message ? end.message : std::string();
  // Standard output goes first, so the error line follows the output that preceded it.
  flush_output();
  report_run_end(end);
  return end.status;
}

int run_body(int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const RunEnd& end) {
    return report_and_return(end);
  } catch (const std::bad_alloc&) {
    return report_and_return(RunEnd{EXIT_STATUS_USAGE, "Out of memory", true});
  } catch (const std::exception&) {
    // A library exception that no part of the program expects.
    return report_and_return(RunEnd{EXIT_STATUS_USAGE, "Internal error", true});
  }
}

int checked_output_status(int status) {
  flush_output();
  if (output_error == 0 && !std::ferror(stdout)) return status;
  // A run that already failed keeps its own status; an output error replaces only success.
  if (status != EXIT_STATUS_OK) return status;
  // The error flag alone remains when the failed write lay back in the run.
  const int error = output_error != 0 ? output_error : EIO;
  return report_and_return(RunEnd{
      EXIT_STATUS_OUTPUT, format_text("Unable to write output (%s)", std::strerror(error)), true});
}

}  // namespace

void set_run_end_observer(RunEndObserver observer) { run_end_observer = observer; }

int run_reporting_failures(int (*body)(int, char**), int argc, char** argv) {
  // Without this, a body that returns normally would hand the observer the previous run's message.
  ending_message.clear();
  const int status = checked_output_status(run_body(body, argc, argv));
  if (run_end_observer != nullptr) {
    const std::string_view message = ending_message;
    // Only the first line is passed, or the whole message if it has no newline.
    run_end_observer(status, message.substr(0, message.find('\n')));
  }
  return status;
}

void print_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_args(format, args);
  va_end(args);
  write_line("WARNING: ", message);
}

// stderr is unbuffered: each dump item goes out in one write, not one per part.
void dump_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = "=== Info: " + format_args(format, args);
  va_end(args);
  write_text(stderr, line);
}

// A large text is written from where it lies rather than copied for one write.
void dump_text(const char* label, const char* text, int64_t length) {
  constexpr size_t COPY_LIMIT = 1 << 20;
  std::string block = format_text(">>> %s (%lld bytes)\n", label, static_cast<long long>(length));
  // Stops at the first 0 byte, so fewer bytes may follow than the heading's `length` says.
  const std::string_view shown(text);
  if (shown.size() <= COPY_LIMIT) {
    block.append(shown);
    block.push_back('\n');
    write_text(stderr, block);
    return;
  }
  write_text(stderr, block);
  write_text(stderr, shown);
  write_text(stderr, "\n");
}
