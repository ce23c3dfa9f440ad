// Reporting: error and warning lines, the end of a run, the diagnostic dump
// and the HTTP transfer trace.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

struct ByteBuffer;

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

#if defined(__GNUC__)
#define QDM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QDM_PRINTF(fmt_index, first_arg)
#endif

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

void print_warning(const char* format, ...) QDM_PRINTF(1, 2);

// printf-style formatting into a std::string, without any length limit.
std::string format_text(const char* format, ...) QDM_PRINTF(1, 2);

// Dump mode: "=== Info: " lines and ">>> label (n bytes)" data blocks on stderr.
void dump_info(const char* format, ...) QDM_PRINTF(1, 2);
// Prints the buffer's text (up to its first 0 byte) with capacity - 1 as count.
void dump_data(const char* label, const ByteBuffer& buffer);
// Prints `length` as count and `text` up to its first 0 byte.
void dump_text(const char* label, const char* text, int32_t length);

// The libcurl debug callback of dump mode: hands every item to
// transfer_trace_writer().
int transfer_trace(CURL* handle, curl_infotype type, char* data, size_t size, void* user);

// One labelled hex-dump block of the trace, written to `out`.
void trace_block(std::FILE* out, const char* label, const unsigned char* data, size_t size);

// Copy of outgoing bytes with the values of Authorization and
// Proxy-Authorization header lines, the user information of URLs and the
// value of the AuthenticationKey element masked (same length).
std::string mask_credentials(const char* data, size_t size);

// Copy of an info text item with the same length, where libcurl's lines for
// the request headers of HTTP/2 and HTTP/3 ("h2h3 [name: value]",
// "[HTTP/2] [1] [name: value]") show no Authorization or Proxy-Authorization
// value and no URL its user information.
std::string mask_info_text(const char* data, size_t size);

// Masks the "user:password" before the "@" of every URL in `text`.
void mask_url_credentials(std::string& text);

inline constexpr char TRACE_MASK_CHAR = '*';

// Masks the value of one element in a byte stream that may arrive in pieces:
// the markers and the value may be split anywhere between two pieces. Told the
// value's length, it masks exactly that many bytes after each opening marker;
// otherwise it masks up to the closing marker.
class ElementMasker {
 public:
  ElementMasker(std::string_view open, std::string_view close) : open_(open), close_(close) {}

  void set_value_length(size_t length) { value_length_ = length; }
  void apply(std::string& piece);

 private:
  void track_open(char c);
  void apply_up_to_close(std::string& piece, size_t at, size_t& tentative);
  void mask_possible_close_at_end(std::string& piece, size_t tentative);

  std::string_view open_;
  std::string_view close_;
  size_t open_matched_ = 0;
  size_t close_matched_ = 0;
  bool inside_ = false;
  std::optional<size_t> value_length_;
  size_t value_left_ = 0;
};

// Writes the trace of one transfer to `out`, every credential masked. The
// request body is followed from one piece to the next, so one writer serves
// one transfer.
class TraceWriter {
 public:
  explicit TraceWriter(std::FILE* out);

  // The AuthenticationKey element's value exactly as the request body carries
  // it (escaped where the body escapes it): masked by its own length, so no
  // byte of it can end the mask early.
  void set_key_value(std::string_view value_as_sent);

  // One trace item as libcurl hands it over.
  void write(curl_infotype type, const char* data, size_t size);

 private:
  void write_block(curl_infotype type, const char* label, const char* data, size_t size);

  std::FILE* out_;
  ElementMasker sent_body_;
};

// The writer of the process's transfer trace, on stderr.
TraceWriter& transfer_trace_writer();
