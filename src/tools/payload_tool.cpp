#include "tools/payload_tool.h"

#include <memory>
#include <vector>

#include "base/byte_buffer.h"
#include "base/diagnostics.h"
#include "base/files.h"
#include "base/text.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

bool is_base64_line(std::string_view line) {
  // An empty line has to fail here, as the loop below would accept it; this is what makes a blank
  // line end a run.
  if (line.empty()) return false;
  for (char c : line) {
    if (!is_base64_char(c)) return false;
  }
  return true;
}

// The views point into text, so its storage must outlive the result. "a\nb\n" gives two lines, not
// three, because nothing remains after the last line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string contents(const ByteBuffer& buffer) {
  return std::string(buffer.data, static_cast<size_t>(buffer.text_length()));
}

}  // namespace

std::string payload_report_base64(std::string_view report) {
  const std::vector<std::string_view> lines = split_lines(report);
  size_t best_start = 0, best_count = 0;
  for (size_t start = 0; start < lines.size();) {
    size_t count = 0;
    while (start + count < lines.size() && is_base64_line(lines[start + count])) ++count;
    // Only a strictly longer run replaces the best one, so the first of two equally long runs is
    // kept. With one Base64 line, a blank line and two more Base64 lines, start goes 0, 1, 2 and
    // the result is best_start 2, best_count 2.
    if (count > best_count) {
      best_start = start;
      best_count = count;
    }
    // Skips the whole run just measured, since a start inside it could only give a shorter one.
    // The step of 1 keeps the loop moving when the line is not Base64.
    start += count > 0 ? count : 1;
  }
  std::string text;
  for (size_t i = best_start; i < best_start + best_count; ++i) {
    text.append(lines[i]);
    text += '\n';
  }
  return text;
}

std::string payload_reveal_report(PayloadCipher& cipher, std::string_view report) {
  const std::string base64 = payload_report_base64(report);
  if (base64.empty()) exit_with_error(EXIT_STATUS_USAGE, "No Base64 text found in the report");
  const std::optional<std::string> ciphertext = base64_decode(base64);
  if (!ciphertext || ciphertext->empty()) {
    exit_with_error(EXIT_STATUS_USAGE, "The report's Base64 text is damaged");
  }
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, ciphertext->data(), static_cast<int32_t>(ciphertext->size()));
  if (payload_cipher_decrypt_text(cipher, *buffer) != 0) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Unable to decrypt the report (other key material or damaged text)");
  }
  return contents(*buffer);
}

void payload_protect_file(PayloadCipher& cipher, const char* stylesheet, const char* output) {
  ByteBufferPtr buffer = file_read(stylesheet);
  // The file would otherwise be written unprotected.
  if (payload_cipher_encrypt_buffer(cipher, *buffer) != 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to encrypt %s", stylesheet);
  }
  file_write(*buffer, output);
}

void payload_unprotect_file(PayloadCipher& cipher, const char* input, const char* output) {
  ByteBufferPtr buffer = file_read(input);
  // The check comes before file_write, so a failed decryption leaves the output file untouched.
  if (payload_cipher_decrypt_text(cipher, *buffer) != 0) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Unable to decrypt %s (other key material or not a protected file)", input);
  }
  file_write(*buffer, output);
}
