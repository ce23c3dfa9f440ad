// Byte-order marks, character set conversion, the XML declaration fix and the
// list of known character sets.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "base/byte_buffer.h"

struct IconvCloser {
  void operator()(iconv_t handle) const;
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Opens a conversion from `from` to `to`; empty when iconv_open refuses.
IconvHandle charset_open(const char* to, const char* from);
// A name is valid when a conversion from it to itself can be opened.
bool charset_is_valid(const char* name);

enum class ByteOrder { unmarked, big_endian, little_endian };

// Removes leading UTF-8, UTF-16 BE and UTF-16 LE marks, in this order, with an
// information line on stderr for each. Returns the byte order of the last
// UTF-16 mark removed (unmarked when there was none).
ByteOrder strip_bom(ByteBuffer& buffer);
// The conversion from `from` to `to` for data whose byte-order mark has been
// stripped: when `from` names a Unicode form without a byte order, the form in
// the order the mark gave. Empty when `from` names its byte order itself, when
// there was no mark, or when the ordered form cannot be opened.
IconvHandle charset_open_in_marked_order(const char* to, const char* from, ByteOrder order);
// Converts the buffer's text and its terminator with `converter`, in pieces of
// 4096 bytes, then closes the converter. Leaves the text convention.
void convert_charset(ByteBuffer& buffer, IconvHandle& converter);
// The same conversion for a text that arrives in pieces: the bytes it hands to
// `output` are those convert_charset would produce for the whole text (without
// the final 0 byte), and it fails with the same messages. A character split
// between two pieces is carried over.
class CharsetStream {
 public:
  using Output = std::function<void(const char* bytes, size_t length)>;
  CharsetStream(IconvHandle& converter, Output output);
  void feed(const char* bytes, size_t length);
  // Converts what is left with the text's terminator, ends the shift state and
  // closes the converter.
  void finish();

 private:
  size_t convert_span(const char* bytes, size_t length);
  void flush();

  IconvHandle& converter_;
  Output output_;
  ByteBufferPtr converted_;
  std::string carry_;
};

// Replaces every "<?xml" up to its first ">" by a declaration naming `charset`,
// or puts one and a line feed in front of data without any.
void fix_charset(ByteBuffer& buffer, const char* charset);
// One line per character set on stdout: its names separated by single blanks.
void print_charset_list();
