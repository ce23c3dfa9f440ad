// Byte-order marks, character set conversion and the declaration fix over
// fuzzed bytes. The first byte chooses the conversion (source and target
// character set), the second the charset of the fix; the rest is the data.
#include "convert/charset.h"

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

namespace {

constexpr const char* CHARSETS[] = {"UTF-8",     "UTF-16",     "UTF-16LE",    "UTF-16BE",
                                    "UTF-32",    "ISO-8859-1", "CP1252",      "ASCII",
                                    "SHIFT_JIS", "EUC-JP",     "ISO-2022-JP", "GB18030",
                                    "UTF-7",     "CP850",      "BIG5-HKSCS",  "UTF-8//TRANSLIT"};
constexpr size_t CHARSET_COUNT = sizeof CHARSETS / sizeof CHARSETS[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char* from = CHARSETS[(data[0] & 0x0F) % CHARSET_COUNT];
  const char* to = CHARSETS[(data[0] >> 4) % CHARSET_COUNT];
  const char* fix = CHARSETS[(data[1] & 0x0F) % CHARSET_COUNT];
  const bool convert = (data[1] & 0x10) == 0;
  ByteBufferPtr buffer = fuzz::text_buffer(fuzz::as_text(data + 2, size - 2));

  fuzz::CapturedStdio quiet;
  fuzz::allowing_run_end([&] {
    strip_bom(*buffer);
    fuzz::check_text_convention(*buffer, "the byte-order mark strip");
    if (convert) {
      IconvHandle converter = charset_open(to, from);
      if (converter) {
        convert_charset(*buffer, converter);
        fuzz::check_text_convention(*buffer, "the character set conversion");
      }
    }
    fix_charset(*buffer, fix);
    fuzz::check_text_convention(*buffer, "the character set fix");
  });
  return 0;
}
