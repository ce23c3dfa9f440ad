// Text search and replacement, bounded copies, XML escaping and Base64.
// Texts are byte strings; case folding is ASCII only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

// First occurrence of `needle` in `text` (strstr), or nullptr.
const char* text_find(const char* text, const char* needle);
// The same under ASCII case folding; an empty needle is never found.
const char* text_find_nocase(const char* text, const char* needle);
bool text_equals_nocase(std::string_view a, std::string_view b);
// The number of single-byte insertions, deletions, substitutions and swaps of
// two neighbours that turn `a` into `b`, under ASCII case folding.
size_t text_distance_nocase(std::string_view a, std::string_view b);
// The words of `candidates` that `word` may have been meant as: those it
// begins (under ASCII case folding; none when more than `most_begun` do), else
// the nearest one at most two edits away (the first among equals); empty when
// none is that near.
std::vector<std::string_view> text_words_meant(std::string_view word,
                                               const std::vector<std::string_view>& candidates,
                                               size_t most_begun = 3);

// Every occurrence replaced; inserted text is not searched again.
std::optional<std::string> text_replace_all(const char* text, const char* needle,
                                            const char* replacement);
std::optional<std::string> text_replace_all_nocase(const char* text, const char* needle,
                                                   const char* replacement);

// From the start marker up to (not including) the end marker; the first byte
// after the start marker is skipped when searching the end marker.
std::optional<std::string> text_between(const char* text, const char* start_marker,
                                        const char* end_marker);

// The text up to its first 0 byte, at most n bytes.
std::string text_copy_n(const char* text, int32_t n);

// The five XML special characters replaced by entities.
std::string xml_escape(const char* bytes, int32_t length);
// The same escape without a string of its own: the length it takes, and the
// writing of it at `out` (returns the end of what was written).
size_t xml_escaped_length(const char* bytes, size_t length);
char* xml_escape_into(char* out, const char* bytes, size_t length);

enum class XmlValuePlace { element_text, attribute };
// A value as it is written into an XML document: "<" and ">" as "&lt;" and
// "&gt;", "&" as "&amp;" unless it already begins a character reference or one
// of the five predefined entity references (which pass through, so values
// written escaped keep working), and in an attribute value '"' as "&quot;".
// Every other byte is written as it stands.
std::string xml_escape_value(std::string_view value, XmlValuePlace place);

// Base64 with OpenSSL's filter defaults: lines of 64 characters, each ended by
// a line feed.
std::string base64_encode(const void* bytes, int64_t length);
// Replaces the buffer's text (capacity - 1 bytes) by its Base64 encoding.
void buffer_to_base64(ByteBuffer& buffer);
// Appends the Base64 encoding of `length` bytes to the buffer, encoding
// straight into its storage.
void buffer_append_base64(ByteBuffer& buffer, const void* bytes, int64_t length);
// Bytes per Base64 line, and the line's characters with its line feed.
inline constexpr int64_t BASE64_LINE_INPUT = 48;
inline constexpr int64_t BASE64_LINE_OUTPUT = 65;
// Length of the Base64 text of `length` bytes, line feeds included.
int64_t base64_length(int64_t length);
// Writes the Base64 text of `length` bytes in the layout above into `out`
// (base64_length(length) bytes) and returns its length. Pieces whose lengths
// are multiples of BASE64_LINE_INPUT encode to whole lines, so a text encoded
// piece by piece equals the text encoded at once.
int64_t base64_encode_lines(const void* bytes, int64_t length, char* out);
// Whether `c` is one of the 64 Base64 characters or the padding '='.
bool is_base64_char(char c);
// The bytes of Base64 text; blanks and line breaks anywhere are ignored.
// nullopt when other characters appear or the text is not a whole number of
// four-character groups.
std::optional<std::string> base64_decode(std::string_view text);
