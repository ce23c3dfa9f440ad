#include "service/transfer_trace.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "base/secret_mask.h"
#include "base/text.h"
#include "service/password_element.h"

namespace {

bool is_authorization(std::string_view name) {
  return text_equals_nocase(name, "Authorization") ||
         text_equals_nocase(name, "Proxy-Authorization");
}

void mask_range(std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) text[i] = SECRET_MASK_CHAR;
}

// Calls `mask_line(text, start, end)` for each line, without its line feed.
template <typename MaskLine>
void for_each_line(std::string& text, MaskLine mask_line) {
  size_t line_start = 0;
  while (line_start < text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    mask_line(text, line_start, line_end);
    line_start = line_end + 1;
  }
}

size_t skip_blanks(const std::string& text, size_t at, size_t end) {
  while (at < end && text[at] == ' ') ++at;
  return at;
}

size_t before_carriage_return(const std::string& text, size_t start, size_t end) {
  return end > start && text[end - 1] == '\r' ? end - 1 : end;
}

// "Name: value" header lines.
void mask_header_line(std::string& text, size_t start, size_t end) {
  const std::string_view line(text.data() + start, end - start);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_authorization(line.substr(0, colon))) return;
  const size_t value = skip_blanks(text, start + colon + 1, end);
  mask_range(text, value, before_carriage_return(text, value, end));
}

// libcurl's info lines for the headers of an HTTP/2 or HTTP/3 request: the
// header inside square brackets after a prefix that differs between versions.
void mask_bracketed_header(std::string& text, size_t start, size_t end) {
  const std::string_view line(text.data() + start, end - start);
  for (size_t open = line.find('['); open != std::string_view::npos;
       open = line.find('[', open + 1)) {
    const size_t colon = line.find(':', open + 1);
    if (colon == std::string_view::npos) return;
    if (!is_authorization(line.substr(open + 1, colon - open - 1))) continue;
    const size_t value = skip_blanks(text, start + colon + 1, end);
    const size_t close = line.rfind(']');
    const size_t value_end = close != std::string_view::npos && start + close >= value
                                 ? start + close
                                 : before_carriage_return(text, value, end);
    mask_range(text, value, value_end);
    return;
  }
}

}  // namespace

void mask_url_credentials(std::string& text) {
  std::vector<TextRange> ranges = url_user_information_in_text(text);
  if (!ranges.empty())
    text = text_with_ranges_masked(text, std::move(ranges), MaskStyle::SAME_LENGTH);
}

std::string with_url_credentials_masked(std::string text) {
  mask_url_credentials(text);
  return text;
}

std::string with_url_field_credentials_masked(std::string_view url) {
  return text_with_ranges_masked(url, url_field_user_information(url), MaskStyle::SAME_LENGTH);
}

// URLs first: a password may hold what looks like a header, and masking that
// would hide the "@" that ends the password.
std::string mask_credentials(const char* data, size_t size) {
  std::string copy(data, size);
  mask_url_credentials(copy);
  for_each_line(copy, mask_header_line);
  ElementMasker(password_element_open(), password_element_close()).apply(copy);
  return copy;
}

std::string mask_info_text(const char* data, size_t size) {
  std::string copy(data, size);
  mask_url_credentials(copy);
  for_each_line(copy, mask_bracketed_header);
  return copy;
}

void ElementMasker::apply(std::string& piece) {
  size_t tentative = 0;  // start of a possible close marker inside this piece
  for (size_t i = 0; i < piece.size(); ++i) {
    if (!inside_) {
      track_open(piece[i]);
    } else if (value_length_) {
      piece[i] = SECRET_MASK_CHAR;
      inside_ = --value_left_ > 0;
    } else {
      apply_up_to_close(piece, i, tentative);
    }
  }
  if (inside_ && !value_length_ && close_matched_ > 0) mask_possible_close_at_end(piece, tentative);
}

void ElementMasker::track_open(char c) {
  open_matched_ = c == open_[open_matched_] ? open_matched_ + 1 : (c == open_[0] ? 1 : 0);
  if (open_matched_ == open_.size()) {
    open_matched_ = 0;
    close_matched_ = 0;
    value_left_ = value_length_.value_or(0);
    inside_ = !value_length_ || value_left_ > 0;
  }
}

void ElementMasker::apply_up_to_close(std::string& piece, size_t at, size_t& tentative) {
  if (piece[at] == close_[close_matched_]) {
    if (close_matched_++ == 0) tentative = at;
    if (close_matched_ == close_.size()) inside_ = false;
    return;
  }
  // What looked like the close marker was part of the value after all.
  mask_range(piece, close_matched_ > 0 ? tentative : at, at);
  close_matched_ = piece[at] == close_[0] ? 1 : 0;
  if (close_matched_ == 1) {
    tentative = at;
  } else {
    piece[at] = SECRET_MASK_CHAR;
  }
}

// The next piece may show that a possible close marker at the end was part of
// the value; this piece is printed before that is known.
void ElementMasker::mask_possible_close_at_end(std::string& piece, size_t tentative) {
  const size_t from = close_matched_ <= piece.size() ? piece.size() - close_matched_ : 0;
  mask_range(piece, std::min(from, tentative), piece.size());
}

namespace {

constexpr size_t TRACE_ROW_BYTES = 32;

void append_hex_byte(std::string& text, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const char hex[3] = {DIGITS[byte >> 4], DIGITS[byte & 0x0F], ' '};
  text.append(hex, sizeof hex);
}

void append_row(std::string& text, const unsigned char* data, size_t row, size_t size) {
  char offset[32];
  const int length =
      std::snprintf(offset, sizeof offset, "%4.4lx: ", static_cast<unsigned long>(row));
  text.append(offset, static_cast<size_t>(length));
  const size_t count = std::min(TRACE_ROW_BYTES, size - row);
  for (size_t i = 0; i < count; ++i) append_hex_byte(text, data[row + i]);
  text.append(3 * (TRACE_ROW_BYTES - count), ' ');
  for (size_t i = 0; i < count; ++i) {
    const unsigned char byte = data[row + i];
    text.push_back(byte >= 0x20 && byte <= 0x7F ? static_cast<char>(byte) : '.');
  }
  text.push_back('\n');
}

}  // namespace

// The stream is stderr, which is unbuffered: the block is formatted whole and
// written with one call rather than one system call per byte.
void trace_block(std::FILE* out, const char* label, const unsigned char* data, size_t size) {
  std::string text = format_text("%s (%ld bytes)\n", label, static_cast<long>(size));
  const size_t rows = (size + TRACE_ROW_BYTES - 1) / TRACE_ROW_BYTES;
  text.reserve(text.size() + rows * (12 + 4 * TRACE_ROW_BYTES));
  for (size_t row = 0; row < size; row += TRACE_ROW_BYTES) append_row(text, data, row, size);
  std::fwrite(text.data(), 1, text.size(), out);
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

TraceWriter::TraceWriter(std::FILE* out)
    : out_(out), sent_body_(password_element_open(), password_element_close()) {}

void TraceWriter::set_key_value(std::string_view value_as_sent) {
  sent_body_.set_value_length(value_as_sent.size());
}

void TraceWriter::write(curl_infotype type, const char* data, size_t size) {
  if (type == CURLINFO_TEXT) {
    std::string line = "=== Info: " + mask_info_text(data, size);
    if (std::memchr(data, '\n', size) == nullptr) line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), out_);
    return;
  }
  const char* label = trace_label(type);
  if (label != nullptr) write_block(type, label, data, size);
}

void TraceWriter::write_block(curl_infotype type, const char* label, const char* data,
                              size_t size) {
  std::string masked;
  if (type == CURLINFO_HEADER_OUT) {
    masked = mask_credentials(data, size);
  } else if (type == CURLINFO_HEADER_IN) {
    masked.assign(data, size);
    mask_url_credentials(masked);
  } else if (type == CURLINFO_DATA_OUT) {
    masked.assign(data, size);
    sent_body_.apply(masked);
  } else {
    trace_block(out_, label, reinterpret_cast<const unsigned char*>(data), size);
    return;
  }
  trace_block(out_, label, reinterpret_cast<const unsigned char*>(masked.data()), size);
}

TraceWriter& transfer_trace_writer() {
  static TraceWriter writer(stderr);
  return writer;
}

int transfer_trace(CURL* /*handle*/, curl_infotype type, char* data, size_t size, void* /*user*/) {
  // Called from inside libcurl, which is C: nothing may unwind through it. The
  // only possible failure is memory for the masked copy, and then the item is
  // not shown rather than shown unmasked.
  try {
    transfer_trace_writer().write(type, data, size);
  } catch (...) {
  }
  return 0;
}
