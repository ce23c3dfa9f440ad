#include "commands/conversion_stages.h"

#include <utility>

#include "base/diagnostics.h"
#include "convert/charset.h"
#include "convert/csv_to_xml.h"
#include "convert/payload_cipher.h"
#include "convert/stylesheet.h"

namespace {

template <typename Conversion>
void run_stage(ByteBuffer& data, const RunSettings& settings, const char* before_label,
               const char* after_label, Conversion&& convert) {
  if (settings.dump_mode()) dump_data(before_label, data);
  convert();
  if (settings.dump_mode()) dump_data(after_label, data);
}

}  // namespace

void stage_convert_charset(ByteBuffer& data, const RunSettings& settings, ByteOrder marked_order) {
  if (settings.dump_mode()) {
    dump_info("Converting character set from %s to %s\n", settings.charset_from->c_str(),
              settings.charset_to->c_str());
  }
  // The mark is gone from the data, so its order has to come from the name.
  if (IconvHandle ordered = charset_open_in_marked_order(
          settings.charset_to->c_str(), settings.charset_from->c_str(), marked_order)) {
    charset_converter() = std::move(ordered);
  }
  run_stage(data, settings, "Data before conversion", "Data after conversion",
            [&] { convert_charset(data, charset_converter()); });
}

void stage_convert_csv(ByteBuffer& data, const RunSettings& settings, const char* category_word,
                       const char* type_name, ByteBufferPtr* rest) {
  if (settings.dump_mode()) dump_info("Converting csv to xml\n");
  run_stage(data, settings, "Data before conversion", "Data after conversion", [&] {
    convert_csv_to_xml(data, category_word, type_name, settings.csv_delimiter, rest);
  });
}

void stage_apply_stylesheet(ByteBuffer& data, const RunSettings& settings) {
  if (settings.dump_mode()) {
    dump_info("Converting xml using stylesheet %s\n", settings.xml_conv->c_str());
  }
  run_stage(data, settings, "Data before conversion", "Data after conversion", [&] {
    apply_stylesheet(data, settings.xml_conv->c_str(), settings.dump_mode(),
                     payload_cipher_instance().get());
  });
}

void stage_fix_charset(ByteBuffer& data, const RunSettings& settings) {
  if (settings.dump_mode())
    dump_info("Fixing character set to %s\n", settings.charset_fix->c_str());
  run_stage(data, settings, "Data before fixing", "Data after fixing",
            [&] { fix_charset(data, settings.charset_fix->c_str()); });
}
