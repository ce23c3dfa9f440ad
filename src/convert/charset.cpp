#include "convert/charset.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "base/diagnostics.h"
#include "base/text.h"
#include "convert/charset_list_platform.h"
#include "convert/platform_iconv.h"

namespace {

struct ByteOrderMark {
  const char* bytes;
  int32_t length;
  const char* notice;
  ByteOrder order;
};

// Tested in this order, each on the data as the previous test left it.
constexpr ByteOrderMark BYTE_ORDER_MARKS[] = {
    {"\xEF\xBB\xBF", 3, "=== Info: Stripping bom marker: UTF-8\n", ByteOrder::unmarked},
    {"\xFE\xFF", 2, "=== Info: Stripping bom marker: UTF-16 (BE)\n", ByteOrder::big_endian},
    {"\xFF\xFE", 2, "=== Info: Stripping bom marker: UTF-16 (LE)\n", ByteOrder::little_endian},
};

struct OrderedForms {
  const char* unordered;
  const char* big_endian;
  const char* little_endian;
};

// Without its mark, iconv reads such a form in its default order (glibc: the
// machine's for UTF-16 and UCS-2), whatever order the mark gave.
constexpr OrderedForms ORDERED_FORMS[] = {
    {"UTF-16", "UTF-16BE", "UTF-16LE"},
    {"UTF-32", "UTF-32BE", "UTF-32LE"},
    {"UCS-2", "UCS-2BE", "UCS-2LE"},
    {"UCS-4", "UCS-4BE", "UCS-4LE"},
    {"UNICODE", "UNICODEBIG", "UNICODELITTLE"},
};

constexpr size_t CONVERSION_PIECE = 4096;
constexpr size_t ICONV_FAILED = static_cast<size_t>(-1);

bool strip_mark(ByteBuffer& buffer, const ByteOrderMark& mark) {
  if (buffer.capacity < mark.length || std::memcmp(buffer.data, mark.bytes, mark.length) != 0) {
    return false;
  }
  std::fputs(mark.notice, stderr);
  buffer_remove_front(buffer, mark.length);
  return true;
}

// Runs iconv on [input, input + length) into `output`, growing it whenever the
// converted bytes need more room. Returns the bytes left unconsumed and sets
// `error` to the errno of the failure that stopped it (0 when all converted).
size_t convert_piece(iconv_t converter, const char*& input, size_t length, ByteBuffer& output,
                     int& error) {
  char* in = const_cast<char*>(input);
  size_t in_left = length;
  for (;;) {
    char* out = output.cursor;
    size_t out_left = static_cast<size_t>(output.capacity - output.used());
    const size_t result = charset_iconv(converter, input == nullptr ? nullptr : &in,
                                        input == nullptr ? nullptr : &in_left, &out, &out_left);
    error = result == ICONV_FAILED ? errno : 0;
    buffer_commit(output, static_cast<int32_t>(out - output.cursor));
    if (error != E2BIG) break;
    buffer_resize(output, buffer_next_capacity(output));
  }
  if (input != nullptr) input = in;
  return in_left;
}

[[noreturn]] void fail_conversion(int error) {
  exit_with_error(EXIT_STATUS_USAGE, "Unable to convert character set (%d)", error);
}

// Converts [start, end) in pieces, calling `after_piece` after each. An
// incomplete character at the end of a piece is carried over to the next one;
// one at `end` is left. Returns where that remainder begins (`end` if none).
template <typename AfterPiece>
const char* convert_pieces(iconv_t converter, const char* start, const char* end,
                           ByteBuffer& output, AfterPiece after_piece) {
  const char* position = start;
  while (position < end) {
    const size_t piece = std::min(CONVERSION_PIECE, static_cast<size_t>(end - position));
    const char* piece_start = position;
    int error = 0;
    convert_piece(converter, position, piece, output, error);
    after_piece();
    if (error == 0) continue;
    const bool at_end = piece_start + piece == end;
    if (error != EINVAL || (!at_end && position == piece_start)) fail_conversion(error);
    if (at_end) break;
  }
  return position;
}

// Converts the text before the terminator; a character left open at its end
// is left to the terminator. Returns where that remainder begins.
const char* convert_text(iconv_t converter, const ByteBuffer& buffer, ByteBuffer& output) {
  return convert_pieces(converter, buffer.data, buffer.data + buffer.text_length(), output, [] {});
}

// Converts `length` bytes that end with the text's terminator. The terminator
// completes a character left open at the end of the text (a 16-bit source
// with an odd byte count); a single 0 byte that no wider unit can take is
// dropped.
void convert_with_terminator(iconv_t converter, const char* remainder, size_t length,
                             ByteBuffer& output) {
  int error = 0;
  const size_t left = convert_piece(converter, remainder, length, output, error);
  const bool lone_terminator = left == 1 && *remainder == '\0';
  if (error != 0 && !lone_terminator) fail_conversion(error);
}

// A terminator after a complete text is not converted: the result gets one 0
// byte of its own, whatever the target's unit width.
void convert_remainder(iconv_t converter, const ByteBuffer& buffer, const char* remainder,
                       ByteBuffer& output) {
  const char* const terminator = buffer.data + buffer.text_length();
  if (remainder == terminator) return;
  convert_with_terminator(converter, remainder, static_cast<size_t>(terminator + 1 - remainder),
                          output);
}

// Ends a stateful target in its initial shift state.
void finish_shift_state(iconv_t converter, ByteBuffer& output) {
  const char* none = nullptr;
  int error = 0;
  convert_piece(converter, none, 0, output, error);
  if (error != 0) fail_conversion(error);
}

std::string declaration(const char* charset) {
  return format_text("<?xml version=\"1.0\" encoding=\"%s\"?>", charset);
}

void append_range(ByteBuffer& output, const char* from, const char* to) {
  buffer_append(output, from, static_cast<int32_t>(to - from));
}

void append_text(ByteBuffer& output, const std::string& text) {
  buffer_append(output, text.data(), static_cast<int32_t>(text.size()));
}

// Replaces every "<?xml" up to its first ">" (or up to the terminator).
void replace_declarations(const ByteBuffer& buffer, const std::string& replacement,
                          ByteBuffer& output) {
  const char* const end = buffer.data + buffer.capacity;
  const char* position = buffer.data;
  while (const char* found = text_find(position, "<?xml")) {
    append_range(output, position, found);
    append_text(output, replacement);
    const char* close = std::strchr(found, '>');
    position = close != nullptr ? close + 1 : found + std::strlen(found);
  }
  append_range(output, position, end);
}

void write_charset_group(const char* const* names, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) std::fputc(' ', stdout);
    std::fputs(names[i], stdout);
  }
  std::fputc('\n', stdout);
}

}  // namespace

void IconvCloser::operator()(iconv_t handle) const { iconv_close(handle); }

IconvHandle charset_open(const char* to, const char* from) {
  iconv_t handle = iconv_open(to, from);
  return IconvHandle(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}

bool charset_is_valid(const char* name) { return static_cast<bool>(charset_open(name, name)); }

ByteOrder strip_bom(ByteBuffer& buffer) {
  ByteOrder order = ByteOrder::unmarked;
  for (const ByteOrderMark& mark : BYTE_ORDER_MARKS) {
    if (strip_mark(buffer, mark) && mark.order != ByteOrder::unmarked) order = mark.order;
  }
  return order;
}

IconvHandle charset_open_in_marked_order(const char* to, const char* from, ByteOrder order) {
  if (order == ByteOrder::unmarked) return nullptr;
  for (const OrderedForms& forms : ORDERED_FORMS) {
    if (!text_equals_nocase(from, forms.unordered)) continue;
    return charset_open(to,
                        order == ByteOrder::big_endian ? forms.big_endian : forms.little_endian);
  }
  return nullptr;
}

void convert_charset(ByteBuffer& buffer, IconvHandle& converter) {
  if (!converter) fail_conversion(EBADF);
  ByteBufferPtr output = buffer_create(buffer_doubled_capacity(buffer));
  charset_iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  const char* remainder = convert_text(converter.get(), buffer, *output);
  convert_remainder(converter.get(), buffer, remainder, *output);
  finish_shift_state(converter.get(), *output);
  if (iconv_close(converter.release()) != 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to finish character set conversion");
  }
  buffer_move_text(*output, output->used(), buffer);
}

namespace {

// Converted bytes are handed on in blocks of about this size.
constexpr int64_t STREAM_BLOCK = 1 << 20;

}  // namespace

CharsetStream::CharsetStream(IconvHandle& converter, Output output)
    : converter_(converter),
      output_(std::move(output)),
      converted_(buffer_create(STREAM_BLOCK + 4 * CONVERSION_PIECE)) {
  if (!converter_) fail_conversion(EBADF);
  charset_iconv(converter_.get(), nullptr, nullptr, nullptr, nullptr);
}

void CharsetStream::feed(const char* bytes, size_t length) {
  // A carried character is completed from the start of the piece; the rest of
  // the piece is converted where it lies.
  while (!carry_.empty() && length > 0) {
    const size_t carried = carry_.size();
    const size_t take = std::min(length, CONVERSION_PIECE);
    carry_.append(bytes, take);
    const size_t consumed = convert_span(carry_.data(), carry_.size());
    const size_t used = consumed >= carried ? consumed - carried : take;
    bytes += used;
    length -= used;
    if (consumed >= carried) {
      carry_.clear();
    } else {
      carry_.erase(0, consumed);
    }
  }
  const size_t consumed = convert_span(bytes, length);
  carry_.append(bytes + consumed, length - consumed);
  // No character is longer than a piece: a longer remainder cannot complete.
  if (carry_.size() > CONVERSION_PIECE) fail_conversion(EINVAL);
}

// Returns the bytes consumed; an incomplete character at the end is left for
// the next piece.
size_t CharsetStream::convert_span(const char* bytes, size_t length) {
  const char* const rest =
      convert_pieces(converter_.get(), bytes, bytes + length, *converted_, [this] {
        if (converted_->used() >= STREAM_BLOCK) flush();
      });
  return static_cast<size_t>(rest - bytes);
}

void CharsetStream::flush() {
  if (converted_->used() > 0) output_(converted_->data, static_cast<size_t>(converted_->used()));
  buffer_truncate(*converted_, 0);
}

void CharsetStream::finish() {
  if (!carry_.empty()) {
    carry_.push_back('\0');
    convert_with_terminator(converter_.get(), carry_.data(), carry_.size(), *converted_);
    carry_.clear();
  }
  finish_shift_state(converter_.get(), *converted_);
  flush();
  if (iconv_close(converter_.release()) != 0) {
    exit_with_error(EXIT_STATUS_USAGE, "Unable to finish character set conversion");
  }
}

void fix_charset(ByteBuffer& buffer, const char* charset) {
  ByteBufferPtr output = buffer_create(buffer_doubled_capacity(buffer));
  if (text_find(buffer.data, "<?xml") == nullptr) {
    append_text(*output, declaration(charset) + "\n");
    buffer_append(*output, buffer.data, buffer.capacity);
  } else {
    replace_declarations(buffer, declaration(charset), *output);
  }
  buffer_move_text(*output, output->used() - 1, buffer);
}

void print_charset_list() { platform_list_charsets(write_charset_group); }
