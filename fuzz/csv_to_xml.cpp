// CSV to XML over fuzzed text, in both row layouts (the first row decides),
// with a fixed or a guessed delimiter. The first byte chooses the category row
// and the delimiter; the rest is the CSV text.
#include "convert/csv_to_xml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

namespace {

// 0: guessed from the first 40 bytes.
constexpr char DELIMITERS[] = {0, ';', ',', '\t', '|', ' ', '"', '\n'};

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const CsvCategory& category = CSV_CATEGORY_TABLE[(choice >> 3) % CSV_CATEGORY_TABLE_SIZE];
  const char delimiter = DELIMITERS[choice & 7];
  ByteBufferPtr buffer = fuzz::text_buffer(fuzz::as_text(data + 1, size - 1));

  fuzz::CapturedStdio quiet;
  fuzz::allowing_run_end([&] {
    convert_csv_to_xml(*buffer, category.category_word, category.type_name, delimiter);
    fuzz::check_text_convention(*buffer, "CSV conversion");
    const std::string_view xml(buffer->data, static_cast<size_t>(buffer->text_length()));
    if (xml.substr(0, 5) != "<?xml" || !ends_with(xml, "</Category>\n</Import>\n")) {
      fuzz::finding("the XML of a CSV conversion is incomplete");
    }
  });
  return 0;
}
