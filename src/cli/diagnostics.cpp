#include "cli/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "base/byte_buffer.h"
#include "base/text.h"

namespace {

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

void write_line(const char* prefix, const std::string& message) {
  std::fputs(prefix, stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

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

namespace {

// The first failure to write standard output; reported when the run ends.
int output_error = 0;

}  // namespace

void flush_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
}

void report_run_end(const RunEnd& end) {
  if (end.has_message) write_line("ERROR: ", end.message);
  std::fflush(stderr);
}

namespace {

int report_and_return(const RunEnd& end) {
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
  if (status != EXIT_STATUS_OK) return status;
  // The error flag alone remains when the failed write lay back in the run.
  const int error = output_error != 0 ? output_error : EIO;
  return report_and_return(RunEnd{
      EXIT_STATUS_OUTPUT, format_text("Unable to write output (%s)", std::strerror(error)), true});
}

}  // namespace

int run_reporting_failures(int (*body)(int, char**), int argc, char** argv) {
  return checked_output_status(run_body(body, argc, argv));
}

void print_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_args(format, args);
  va_end(args);
  write_line("WARNING: ", message);
}

void dump_info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_args(format, args);
  va_end(args);
  std::fputs("=== Info: ", stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
}

void dump_text(const char* label, const char* text, int32_t length) {
  std::fprintf(stderr, ">>> %s (%d bytes)\n", label, length);
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
}

void dump_data(const char* label, const ByteBuffer& buffer) {
  dump_text(label, buffer.data, buffer.text_length());
}

namespace {

// Masks the rest of the line after "<name>:" for each header line named `name`.
void mask_header_values(std::string& text, std::string_view name) {
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string_view line(text.data() + line_start, line_end - line_start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        text_equals_nocase(line.substr(0, name.size()), name)) {
      size_t value = line_start + name.size() + 1;
      while (value < line_end && text[value] == ' ') ++value;
      size_t value_end = line_end;
      if (value_end > value && text[value_end - 1] == '\r') --value_end;
      for (size_t i = value; i < value_end; ++i) text[i] = TRACE_MASK_CHAR;
    }
    line_start = line_end + 1;
  }
}

// Masks the value of one element in a byte stream that may arrive in pieces:
// the markers and the value may be split anywhere between two pieces.
class ElementMasker {
 public:
  ElementMasker(std::string_view open, std::string_view close) : open_(open), close_(close) {}

  void apply(std::string& piece) {
    size_t tentative = 0;  // start of a possible close marker inside this piece
    for (size_t i = 0; i < piece.size(); ++i) {
      if (!inside_) {
        track_open(piece[i]);
      } else if (piece[i] == close_[close_matched_]) {
        if (close_matched_++ == 0) tentative = i;
        if (close_matched_ == close_.size()) inside_ = false;
      } else {
        // What looked like the close marker was part of the value after all.
        for (size_t j = close_matched_ > 0 ? tentative : i; j < i; ++j) piece[j] = TRACE_MASK_CHAR;
        close_matched_ = piece[i] == close_[0] ? 1 : 0;
        if (close_matched_ == 1) {
          tentative = i;
        } else {
          piece[i] = TRACE_MASK_CHAR;
        }
      }
    }
    // The next piece may show that a possible close marker at the end was part
    // of the value; this piece is printed before that is known.
    if (inside_ && close_matched_ > 0) {
      const size_t from = close_matched_ <= piece.size() ? piece.size() - close_matched_ : 0;
      for (size_t j = std::min(from, tentative); j < piece.size(); ++j) piece[j] = TRACE_MASK_CHAR;
    }
  }

 private:
  void track_open(char c) {
    open_matched_ = c == open_[open_matched_] ? open_matched_ + 1 : (c == open_[0] ? 1 : 0);
    if (open_matched_ == open_.size()) {
      inside_ = true;
      open_matched_ = 0;
      close_matched_ = 0;
    }
  }

  std::string_view open_;
  std::string_view close_;
  size_t open_matched_ = 0;
  size_t close_matched_ = 0;
  bool inside_ = false;
};

constexpr std::string_view KEY_OPEN = "<AuthenticationKey>";
constexpr std::string_view KEY_CLOSE = "</AuthenticationKey>";

// The request body of one run's transfer, followed across its pieces.
ElementMasker sent_data_masker(KEY_OPEN, KEY_CLOSE);

}  // namespace

std::string mask_credentials(const char* data, size_t size) {
  std::string copy(data, size);
  mask_header_values(copy, "Authorization");
  mask_header_values(copy, "Proxy-Authorization");
  ElementMasker(KEY_OPEN, KEY_CLOSE).apply(copy);
  return copy;
}

void trace_block(std::FILE* out, const char* label, const unsigned char* data, size_t size) {
  std::fprintf(out, "%s (%ld bytes)\n", label, static_cast<long>(size));
  for (size_t row = 0; row < size; row += 32) {
    std::fprintf(out, "%4.4lx: ", static_cast<unsigned long>(row));
    for (size_t i = 0; i < 32; ++i) {
      if (row + i < size) {
        std::fprintf(out, "%02x ", data[row + i]);
      } else {
        std::fputs("   ", out);
      }
    }
    for (size_t i = 0; i < 32 && row + i < size; ++i) {
      const unsigned char byte = data[row + i];
      std::fputc(byte >= 0x20 && byte <= 0x7F ? byte : '.', out);
    }
    std::fputc('\n', out);
  }
  std::fflush(out);
}

namespace {

const char* trace_label(curl_infotype type) {
  switch (type) {
    case CURLINFO_HEADER_IN: return "<<< Received header";
    case CURLINFO_HEADER_OUT: return ">>> Send header";
    case CURLINFO_DATA_IN: return "<<< Received data";
    case CURLINFO_DATA_OUT: return ">>> Send data";
    case CURLINFO_SSL_DATA_IN: return "<<< Received data (ssl)";
    case CURLINFO_SSL_DATA_OUT: return ">>> Send data (ssl)";
    default: return nullptr;
  }
}

}  // namespace

namespace {

void write_trace_item(curl_infotype type, char* data, size_t size) {
  if (type == CURLINFO_TEXT) {
    std::fputs("=== Info: ", stderr);
    std::fwrite(data, 1, size, stderr);
    if (std::memchr(data, '\n', size) == nullptr) std::fputc('\n', stderr);
    return;
  }
  const char* label = trace_label(type);
  if (label == nullptr) return;
  if (type == CURLINFO_HEADER_OUT) {
    const std::string masked = mask_credentials(data, size);
    trace_block(stderr, label, reinterpret_cast<const unsigned char*>(masked.data()), size);
  } else if (type == CURLINFO_DATA_OUT) {
    std::string masked(data, size);
    sent_data_masker.apply(masked);
    trace_block(stderr, label, reinterpret_cast<const unsigned char*>(masked.data()), size);
  } else {
    trace_block(stderr, label, reinterpret_cast<const unsigned char*>(data), size);
  }
}

}  // namespace

int transfer_trace(CURL* /*handle*/, curl_infotype type, char* data, size_t size, void* /*user*/) {
  // Called from inside libcurl, which is C: nothing may unwind through it. The
  // only possible failure is memory for the masked copy, and then the item is
  // not shown rather than shown unmasked.
  try {
    write_trace_item(type, data, size);
  } catch (...) {
  }
  return 0;
}
