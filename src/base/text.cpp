/*
 * Searches, compares and replaces byte strings, escapes them for XML, and turns bytes into Base64
 * text and back. Both replacement functions run one loop and differ in the search function they
 * pass it. Escaping and encoding mostly take two steps: a length function gives the exact output
 * size, then a fill function writes into storage of that size, so the two must change together.
 * Decoding first regroups its input into the lines OpenSSL's filter reads. Input that cannot be
 * decoded comes back as nullopt, while a failed BIO allocation or encoding error ends the run.
 */
#include "base/text.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/diagnostics.h"

namespace {

// Independent of the locale: bytes outside A to Z, those of UTF-8 sequences included, stay as they
// are.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using SearchFunction = const char* (*)(const char*, const char*);

std::optional<std::string> replace_all(const char* text, const char* needle,
                                       const char* replacement, SearchFunction search) {
  // nullopt means a null argument; a needle that does not occur gives back an unchanged copy.
  if (text == nullptr || needle == nullptr || replacement == nullptr) return std::nullopt;
  std::string result(text);
  // An empty needle would be found again after every insertion, without end.
  if (*needle == '\0') return result;
  const size_t needle_length = std::strlen(needle);
  const size_t replacement_length = std::strlen(replacement);
  size_t position = 0;
  // c_str() is fetched anew each round because the replacement may have moved the string's
  // storage.
  while (const char* found = search(result.c_str() + position, needle)) {
    const size_t at = static_cast<size_t>(found - result.c_str());
    result.replace(at, needle_length, replacement);
    // Continuing after the inserted text keeps a replacement that contains the needle from being
    // found again: "a" by "aa" in "aba" gives "aaba" with position 2, then "aabaa" with position
    // 5, and ends.
    position = at + replacement_length;
  }
  return result;
}

using BioChain = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// OpenSSL's Base64 filter in front of `memory`, both owned by the one chain.
// Either allocation failing ends the run, so no chain ever lacks its filter
// (reading the memory BIO alone would pass the text through undecoded).
BioChain base64_chain(BIO* memory) {
  BioChain sink(memory, &BIO_free_all);
  BioChain filter(BIO_new(BIO_f_base64()), &BIO_free_all);
  if (!sink || !filter) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  // BIO_push returns its first argument, so the filter heads the chain and freeing from it frees
  // the memory BIO too.
  return BioChain(BIO_push(filter.release(), sink.release()), &BIO_free_all);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// OpenSSL's Base64 filter reads lines; this is the length its encoder writes.
constexpr size_t BASE64_LINE = 64;
constexpr int DECODE_BLOCK = 4096;

// The characters without blanks, in lines of the encoder's length.
std::optional<std::string> rewrapped(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (is_blank(c)) continue;
    if (!is_base64_char(c)) return std::nullopt;
    compact += c;
  }
  // Padding counts towards the groups of four, so "RA==" passes and "RA" is refused.
  if (compact.size() % 4 != 0) return std::nullopt;
  std::string lines;
  // append stops at the end of `compact`, so 100 characters become a line of 64 and one of 36,
  // each with its line feed. Empty input gives no line at all.
  for (size_t at = 0; at < compact.size(); at += BASE64_LINE) {
    lines.append(compact, at, BASE64_LINE);
    lines += '\n';
  }
  return lines;
}

}  // namespace

const char* text_find(const char* text, const char* needle) { return std::strstr(text, needle); }

// Tries each start in turn and compares folded bytes until the needle ends (found) or a byte
// differs.
const char* text_find_nocase(const char* text, const char* needle) {
  if (text == nullptr || needle == nullptr || *needle == '\0') return nullptr;
  for (const char* start = text; *start != '\0'; ++start) {
    size_t i = 0;
    while (needle[i] != '\0' && start[i] != '\0' && fold(start[i]) == fold(needle[i])) ++i;
    if (needle[i] == '\0') return start;
    // The text ended inside the needle, so what is left is too short for a match at any later
    // start.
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

// Fills the edit distance table row by row, `a` down and `b` across; cell j of row i is the
// distance between the first i bytes of `a` and the first j of `b`.
size_t text_distance_nocase(std::string_view a, std::string_view b) {
  // Three rows of the distance table: two back, one back and the current.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0: building j bytes from nothing takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = fold(a[i - 1]) == fold(b[j - 1]);
      current[j] =
          std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      const bool swapped =
          i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]);
      // A swap costs one edit on top of the cell two rows and two columns back. For "improt" and
      // "import" at i = 5, j = 5, that cell is 0 for the common "imp", so the distance is 1, not
      // 2.
      if (swapped) current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows: `previous` becomes the row just filled, `before` the one above it, and
    // `current` the oldest, whose cells the next round overwrites.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  // The last filled row is in `previous` after the rotation; with an empty `a` it is still row 0,
  // which gives b.size().
  return previous[b.size()];
}

std::vector<std::string_view> text_words_meant(std::string_view word,
                                               const std::vector<std::string_view>& candidates,
                                               size_t most_begun) {
  // An exact match wins alone, even when the word also begins longer candidates.
  for (const std::string_view candidate : candidates) {
    if (text_equals_nocase(candidate, word)) return {candidate};
  }
  std::vector<std::string_view> begun;
  for (const std::string_view candidate : candidates) {
    // An empty word would begin every candidate, so it is left to the distance search below.
    if (!word.empty() && word.size() <= candidate.size() &&
        text_equals_nocase(candidate.substr(0, word.size()), word)) {
      begun.push_back(candidate);
    }
  }
  if (!begun.empty() && begun.size() <= most_begun) return begun;
  constexpr size_t MOST_EDITS = 2;
  std::string_view nearest;
  // Starting one above the limit lets the strict comparison below accept distances up to 2 and
  // keep the first of equally near candidates.
  size_t nearest_distance = MOST_EDITS + 1;
  for (const std::string_view candidate : candidates) {
    const size_t distance = text_distance_nocase(word, candidate);
    if (distance < nearest_distance) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  if (nearest_distance > MOST_EDITS) return {};
  return {nearest};
}

std::optional<std::string> text_replace_all(const char* text, const char* needle,
                                            const char* replacement) {
  return replace_all(text, needle, replacement, text_find);
}

std::optional<std::string> text_replace_all_nocase(const char* text, const char* needle,
                                                   const char* replacement) {
  return replace_all(text, needle, replacement, text_find_nocase);
}

// The result includes the start marker: "[" and "]" in "a[bc]d" give "[bc".
std::optional<std::string> text_between(const char* text, const char* start_marker,
                                        const char* end_marker) {
  const char* start = text_find(text, start_marker);
  if (start == nullptr) return std::nullopt;
  const char* after_marker = start + std::strlen(start_marker);
  // The check for the terminating 0 keeps the search, which starts one byte further on, inside the
  // text.
  if (end_marker != nullptr && *after_marker != '\0') {
    if (const char* end = text_find(after_marker + 1, end_marker)) {
      return std::string(start, static_cast<size_t>(end - start));
    }
  }
  // Without an end marker, or when it is not found, the result runs to the end of the text.
  return std::string(start);
}

std::string text_copy_n(const char* text, int32_t n) {
  // Comparing as signed 64-bit values makes a negative n copy nothing. The limit is tested before
  // the byte is read, so a text without a 0 in its first n bytes is not read beyond them.
  size_t count = 0;
  while (static_cast<int64_t>(count) < n && text[count] != '\0') ++count;
  return std::string(text, count);
}

namespace {

// constexpr because the table ENTITY_EXTRA is computed from it at compile time.
constexpr const char* xml_entity(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

bool is_xml_char(uint32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= LAST_CODE_POINT);
}

int digit_value(char c, uint32_t base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits and the ";" of "&#...;" or "&#x...;" naming a character that XML allows.
bool is_character_reference(std::string_view digits) {
  uint32_t base = 10;
  // Only a lowercase "x" marks hexadecimal; "&#X41;" fails at the "X" and its ampersand gets
  // escaped.
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  const size_t end = digits.find(';');
  if (end == 0 || end == std::string_view::npos) return false;
  uint32_t code = 0;
  for (const char c : digits.substr(0, end)) {
    const int digit = digit_value(c, base);
    if (digit < 0) return false;
    code = code * base + static_cast<uint32_t>(digit);
    // Checked after each digit, so `code` is at most 0x10FFFF before the next multiplication and
    // cannot overflow 32 bits however many digits follow.
    if (code > LAST_CODE_POINT) return false;
  }
  return is_xml_char(code);
}

// Only the five predefined entities: the envelope and the CSV output declare
// no others, and any other name would make the document ill-formed.
bool is_entity_reference(std::string_view name) {
  // The semicolon is part of each name, so an unfinished "&amp" is no reference and becomes
  // "&amp;amp".
  for (const std::string_view entity : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
    if (name.starts_with(entity)) return true;
  }
  return false;
}

bool begins_reference(std::string_view after_ampersand) {
  if (after_ampersand.starts_with('#')) return is_character_reference(after_ampersand.substr(1));
  return is_entity_reference(after_ampersand);
}

}  // namespace

std::string xml_escape_value(std::string_view value, XmlValuePlace place) {
  std::string escaped;
  escaped.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '&' && !begins_reference(value.substr(i + 1))) {
      // Only an ampersand that begins no reference gets here: "a & b &lt; c" becomes "a &amp; b
      // &lt; c".
      escaped += "&amp;";
    } else if (c == '"' && place == XmlValuePlace::attribute) {
      escaped += "&quot;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

namespace {

// Extra bytes each byte's entity takes over the byte itself (0: written as is).
constexpr auto ENTITY_EXTRA = [] {
  std::array<uint8_t, 256> extra{};
  for (int c = 0; c < 256; ++c) {
    const char* entity = xml_entity(static_cast<char>(c));
    // '&' becomes the five characters of "&amp;", so its extra is 4; '<' gives 3 and '"' gives 5.
    extra[c] =
        entity == nullptr ? 0 : static_cast<uint8_t>(std::char_traits<char>::length(entity) - 1);
  }
  return extra;
}();

}  // namespace

// "a<b" takes 3 bytes plus 3 extra, the 6 of "a&lt;b".
size_t xml_escaped_length(const char* bytes, size_t length) {
  size_t escaped_length = length;
  for (size_t i = 0; i < length; ++i)
    escaped_length += ENTITY_EXTRA[static_cast<uint8_t>(bytes[i])];
  return escaped_length;
}

// Writes exactly xml_escaped_length bytes and no terminating 0; `out` must have that room. Unlike
// xml_escape_value it also escapes the ampersand of an existing reference.
char* xml_escape_into(char* out, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char* entity =
        ENTITY_EXTRA[static_cast<uint8_t>(bytes[i])] != 0 ? xml_entity(bytes[i]) : nullptr;
    if (entity == nullptr) {
      *out++ = bytes[i];
      continue;
    }
    const size_t entity_length = std::strlen(entity);
    std::memcpy(out, entity, entity_length);
    out += entity_length;
  }
  return out;
}

// Two passes: the exact length first, then one fill, since the values of
// large CSV files all pass through here.
std::string xml_escape(const char* bytes, int32_t length) {
  // A negative length counts as zero and gives an empty string.
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  std::string result(xml_escaped_length(bytes, count), '\0');
  xml_escape_into(result.data(), bytes, count);
  return result;
}

namespace {

// Input per write: a multiple of 48 bytes, so each piece is whole output lines.
constexpr int32_t BASE64_PIECE = 48 * 16384;

// Runs the bytes through OpenSSL's Base64 filter piece by piece, draining the
// memory BIO into `out` after each piece, so a large payload never piles up
// (and is never reallocated) inside the BIO.
void encode_base64_into(const void* bytes, int64_t length, char* out, int64_t out_size) {
  const BioChain chain = base64_chain(BIO_new(BIO_s_mem()));
  // Encoded text is read from the memory BIO itself, since reading through the filter would
  // decode.
  BIO* sink = BIO_next(chain.get());
  int64_t written = 0;
  const auto drain = [&] {
    while (BIO_pending(sink) > 0 && written < out_size) {
      const int64_t room = out_size - written;
      // BIO_read takes an int, so larger remaining room is capped.
      const int count =
          BIO_read(sink, out + written, room < INT32_MAX ? static_cast<int>(room) : INT32_MAX);
      if (count <= 0) break;
      written += count;
    }
  };
  const auto* input = static_cast<const unsigned char*>(bytes);
  for (int64_t done = 0; done < length;) {
    const int piece = static_cast<int>(std::min<int64_t>(length - done, BASE64_PIECE));
    if (BIO_write(chain.get(), input + done, piece) != piece) {
      exit_with_error(EXIT_STATUS_USAGE, "Unable to encode data as Base64");
    }
    done += piece;
    drain();
  }
  // The flush makes the filter write what it still holds, such as an incomplete group with its
  // padding, so another drain must follow it.
  if (BIO_flush(chain.get()) != 1)
    exit_with_error(EXIT_STATUS_USAGE, "Unable to encode data as Base64");
  drain();
  // Output shorter or longer than base64_length promised ends the run instead of leaving a wrong
  // text.
  if (written != out_size || BIO_pending(sink) > 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to encode data as Base64");
  }
}

}  // namespace

// OpenSSL's default layout: 4 characters per 3 bytes, a line feed after every
// 64 characters and after the last, shorter line.
int64_t base64_length(int64_t length) {
  // 50 bytes make 17 groups, 68 characters, on two lines: 70 bytes with the line feeds.
  const int64_t characters = (length + 2) / 3 * 4;
  return characters + (characters + 63) / 64;
}

int64_t base64_encode_lines(const void* bytes, int64_t length, char* out) {
  const auto* input = static_cast<const unsigned char*>(bytes);
  char* line = out;
  // Line by line straight into the output: the 0 byte OpenSSL writes after
  // each line's characters lands where its line feed goes, so nothing is
  // written past the text and nothing is copied twice.
  for (int64_t done = 0; done < length; done += BASE64_LINE_INPUT) {
    const int64_t piece = std::min(length - done, BASE64_LINE_INPUT);
    // EVP_EncodeBlock pads each call by itself, so only the last piece may be shorter than a full
    // line. Its return value leaves out the 0 byte, which the line feed then overwrites.
    line += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line), input + done,
                            static_cast<int>(piece));
    *line++ = '\n';
  }
  return line - out;
}

std::string base64_encode(const void* bytes, int64_t length) {
  if (bytes == nullptr || length <= 0) return {};
  std::string result(static_cast<size_t>(base64_length(length)), '\0');
  encode_base64_into(bytes, length, result.data(), static_cast<int64_t>(result.size()));
  return result;
}

void buffer_to_base64(ByteBuffer& buffer) {
  const int64_t length = buffer.text_length();
  if (length <= 0) {
    buffer_set_text(buffer, "", 0);
    return;
  }
  const int64_t encoded_length = base64_length(length);
  // Separate storage, because the encoder still reads the buffer's bytes while it writes; the
  // buffer takes the new text once encoding is done.
  std::unique_ptr<char, decltype(&std::free)> storage(
      static_cast<char*>(std::malloc(static_cast<size_t>(encoded_length) + 1)), &std::free);
  if (!storage) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  encode_base64_into(buffer.data, length, storage.get(), encoded_length);
  buffer_adopt_text(buffer, storage.release(), encoded_length);
}

void buffer_append_base64(ByteBuffer& buffer, const void* bytes, int64_t length) {
  if (bytes == nullptr || length <= 0) return;
  const int64_t encoded_length = base64_length(length);
  char* out = buffer_append_space(buffer, encoded_length);
  // Fills exactly the space just appended, or ends the run.
  encode_base64_into(bytes, length, out, encoded_length);
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

std::optional<std::string> base64_decode(std::string_view text) {
  const std::optional<std::string> lines = rewrapped(text);
  if (!lines) return std::nullopt;
  // Empty or blank text is valid and decodes to no bytes, unlike the nullopt for malformed text.
  if (lines->empty()) return std::string();
  // The BIO reads from `lines` without copying it, so `lines` must outlive the chain; being
  // declared first, it is destroyed last.
  const BioChain chain =
      base64_chain(BIO_new_mem_buf(lines->data(), static_cast<int>(lines->size())));
  std::string bytes;
  char block[DECODE_BLOCK];
  int count = 0;
  while ((count = BIO_read(chain.get(), block, sizeof block)) > 0) {
    bytes.append(block, static_cast<size_t>(count));
  }
  if (count < 0) return std::nullopt;
  return bytes;
}
