#include "cli/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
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

void report_run_end(const RunEnd& end) {
  if (end.has_message) write_line("ERROR: ", end.message);
  std::fflush(stderr);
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

void mask_element_values(std::string& text, std::string_view open, std::string_view close) {
  size_t from = 0;
  while ((from = text.find(open, from)) != std::string::npos) {
    const size_t value = from + open.size();
    size_t value_end = text.find(close, value);
    if (value_end == std::string::npos) value_end = text.size();
    for (size_t i = value; i < value_end; ++i) text[i] = TRACE_MASK_CHAR;
    from = value_end;
  }
}

}  // namespace

std::string mask_credentials(const char* data, size_t size) {
  std::string copy(data, size);
  mask_header_values(copy, "Authorization");
  mask_header_values(copy, "Proxy-Authorization");
  mask_element_values(copy, "<AuthenticationKey>", "</AuthenticationKey>");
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
  if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
    const std::string masked = mask_credentials(data, size);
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
