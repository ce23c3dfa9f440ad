#include "base/text.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "cli/diagnostics.h"

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using SearchFunction = const char* (*)(const char*, const char*);

std::optional<std::string> replace_all(const char* text, const char* needle,
                                       const char* replacement, SearchFunction search) {
  if (text == nullptr || needle == nullptr || replacement == nullptr) return std::nullopt;
  std::string result(text);
  // An empty needle would be found again after every insertion, without end.
  if (*needle == '\0') return result;
  const size_t needle_length = std::strlen(needle);
  const size_t replacement_length = std::strlen(replacement);
  size_t position = 0;
  while (const char* found = search(result.c_str() + position, needle)) {
    const size_t at = static_cast<size_t>(found - result.c_str());
    result.replace(at, needle_length, replacement);
    position = at + replacement_length;
  }
  return result;
}

using BioChain = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

}  // namespace

const char* text_find(const char* text, const char* needle) { return std::strstr(text, needle); }

const char* text_find_nocase(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr || *needle == '\0') return nullptr;
  for (const char* start = text; *start != '\0'; ++start) {
    size_t i = 0;
    while (needle[i] != '\0' && start[i] != '\0' && fold(start[i]) == fold(needle[i])) ++i;
    if (needle[i] == '\0') return start;
    if (start[i] == '\0') return nullptr;
  }
  return nullptr;
}

bool text_equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::string> text_replace_all(const char* text, const char* needle,
                                            const char* replacement) {
  return replace_all(text, needle, replacement, text_find);
}

std::optional<std::string> text_replace_all_nocase(const char* text, const char* needle,
                                                   const char* replacement) {
  return replace_all(text, needle, replacement, text_find_nocase);
}

std::optional<std::string> text_between(const char* text, const char* start_marker,
                                        const char* end_marker) {
  const char* start = text_find(text, start_marker);
  if (start == nullptr) return std::nullopt;
  const char* after_marker = start + std::strlen(start_marker);
  if (end_marker != nullptr && *after_marker != '\0') {
    if (const char* end = text_find(after_marker + 1, end_marker)) {
      return std::string(start, static_cast<size_t>(end - start));
    }
  }
  return std::string(start);
}

std::string text_copy_n(const char* text, int32_t n) {
  size_t count = 0;
  while (static_cast<int64_t>(count) < n && text[count] != '\0') ++count;
  return std::string(text, count);
}

std::string xml_escape(const char* bytes, int32_t length) {
  std::string result;
  result.reserve(static_cast<size_t>(length > 0 ? length : 0));
  for (int32_t i = 0; i < length; ++i) {
    switch (bytes[i]) {
      case '"': result += "&quot;"; break;
      case '&': result += "&amp;"; break;
      case '\'': result += "&apos;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      default: result += bytes[i];
    }
  }
  return result;
}

namespace {

// Runs the bytes through OpenSSL's Base64 filter and hands the encoded text to
// `consume` straight from the memory BIO, so large payloads are copied once.
template <typename Consumer>
void encode_base64(const void* bytes, int32_t length, Consumer&& consume) {
  if (bytes == nullptr || length <= 0) {
    consume("", 0);
    return;
  }
  BioChain encoder(BIO_new(BIO_f_base64()), &BIO_free_all);
  BioChain memory(BIO_new(BIO_s_mem()), &BIO_free_all);
  if (!encoder || !memory) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  BioChain chain(BIO_push(encoder.release(), memory.release()), &BIO_free_all);
  if (BIO_write(chain.get(), bytes, length) != length || BIO_flush(chain.get()) != 1) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to encode data as Base64");
  }
  BUF_MEM* encoded = nullptr;
  BIO_get_mem_ptr(chain.get(), &encoded);
  if (encoded->length >= 0x7FFFFFFF)
    exit_with_error(EXIT_STATUS_USAGE, "Buffer too large (the limit is 2 GiB)");
  consume(encoded->data, encoded->length);
}

}  // namespace

std::string base64_encode(const void* bytes, int32_t length) {
  std::string result;
  encode_base64(bytes, length, [&](const char* text, size_t size) { result.assign(text, size); });
  return result;
}

void buffer_to_base64(ByteBuffer& buffer) {
  encode_base64(buffer.data, buffer.text_length(), [&](const char* text, size_t size) {
    buffer_set_text(buffer, text, static_cast<int32_t>(size));
  });
}
