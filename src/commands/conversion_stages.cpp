/*
 * Runs the conversions of an import or export as a table of stages, each pairing a test on the
 * settings with a function that changes the buffer in place. run_stages walks the table in row
 * order, so a stage works on what the one before it left. The query functions use the same tests
 * without touching data, which lets the export decide beforehand whether it can stream. A new
 * conversion therefore needs a row in the right place and a correct converts_pieces value, not a
 * change to the loop.
 */
#include "commands/conversion_stages.h"

#include <algorithm>
#include <utility>

#include "base/diagnostics.h"
#include "base/text.h"
#include "convert/charset.h"
#include "convert/csv_to_xml.h"
#include "convert/payload_cipher.h"
#include "convert/stylesheet.h"

namespace {

// Both dumps read the same buffer, so `convert` has to leave its result in `data` rather than
// return it.
template <typename Conversion>
void run_stage(ByteBuffer& data, const RunSettings& settings, const char* before_label,
               const char* after_label, Conversion&& convert) {
  if (settings.dump_mode()) dump_data(before_label, data);
  convert();
  if (settings.dump_mode()) dump_data(after_label, data);
}

// This tests charset_from alone, yet the stage also dereferences charset_to: the two have to be
// set together.
bool converts_charset(const StageInput& input) { return input.settings.charset_from.has_value(); }
bool applies_stylesheet(const StageInput& input) { return input.settings.xml_conv.has_value(); }
bool fixes_charset(const StageInput& input) { return input.settings.charset_fix.has_value(); }

void stage_convert_charset(ByteBuffer& data, const StageInput& input, ByteBufferPtr*) {
  const RunSettings& settings = input.settings;
  if (settings.dump_mode()) {
    dump_info("Converting character set from %s to %s\n", settings.charset_from->c_str(),
              settings.charset_to->c_str());
  }
  // Opened before run_stage, so that an unknown character set ends the run before any data is
  // dumped or changed.
  IconvHandle converter = open_charset_conversion(settings, input.marked_order);
  run_stage(data, settings, "Data before conversion", "Data after conversion",
            [&] { convert_charset(data, converter); });
}

void stage_convert_csv(ByteBuffer& data, const StageInput& input, ByteBufferPtr* rest) {
  const RunSettings& settings = input.settings;
  if (settings.dump_mode()) dump_info("Converting csv to xml\n");
  run_stage(data, settings, "Data before conversion", "Data after conversion", [&] {
    convert_csv_to_xml(data, input.category_word, input.type_name, settings.csv_delimiter, rest);
  });
}

void stage_apply_stylesheet(ByteBuffer& data, const StageInput& input, ByteBufferPtr*) {
  const RunSettings& settings = input.settings;
  if (settings.dump_mode()) {
    dump_info("Converting xml using stylesheet %s\n", settings.xml_conv->c_str());
  }
  run_stage(data, settings, "Data before conversion", "Data after conversion", [&] {
    apply_stylesheet(data, settings.xml_conv->c_str(), settings.dump_mode(),
                     payload_cipher_instance().get());
  });
}

void stage_fix_charset(ByteBuffer& data, const StageInput& input, ByteBufferPtr*) {
  const RunSettings& settings = input.settings;
  if (settings.dump_mode())
    dump_info("Fixing character set to %s\n", settings.charset_fix->c_str());
  run_stage(data, settings, "Data before fixing", "Data after fixing",
            [&] { fix_charset(data, settings.charset_fix->c_str()); });
}

// The one stage marked as piecewise: an export with just --charset-conv can stream, and any
// further stage makes it hold the whole download.
constexpr ConversionStage CHARSET_STAGE{converts_charset, true, stage_convert_charset};
constexpr ConversionStage CSV_STAGE{converts_csv, false, stage_convert_csv};
constexpr ConversionStage STYLESHEET_STAGE{applies_stylesheet, false, stage_apply_stylesheet};
constexpr ConversionStage FIX_STAGE{fixes_charset, false, stage_fix_charset};

// CSV comes before the stylesheet, which needs XML to work on.
constexpr ConversionStage IMPORT_STAGE_ROWS[] = {CHARSET_STAGE, CSV_STAGE, STYLESHEET_STAGE,
                                                 FIX_STAGE};
// Unlike the import, the fix comes before the stylesheet here.
constexpr ConversionStage EXPORT_STAGE_ROWS[] = {CHARSET_STAGE, FIX_STAGE, STYLESHEET_STAGE};

}  // namespace

const StageTable IMPORT_STAGES{IMPORT_STAGE_ROWS};
const StageTable EXPORT_STAGES{EXPORT_STAGE_ROWS};

// The export leaves type_name null, but its table has no CSV row, so run_stages never makes this
// test for it.
bool converts_csv(const StageInput& input) {
  return text_find(input.type_name, "-csv") != nullptr || input.settings.csv_conv;
}

IconvHandle open_charset_conversion(const RunSettings& settings, ByteOrder marked_order) {
  const char* from = settings.charset_from->c_str();
  const char* to = settings.charset_to->c_str();
  // The mark is gone from the data, so its order has to come from the name.
  IconvHandle converter = charset_open_in_marked_order(to, from, marked_order);
  if (!converter) converter = charset_open(to, from);
  if (!converter) {
    exit_with_error(EXIT_STATUS_USAGE, "Invalid character set for conversion specified: %s -> %s\n",
                    from, to);
  }
  return converter;
}

bool any_stage_applies(StageTable stages, const StageInput& input) {
  return std::any_of(stages.begin(), stages.end(),
                     [&](const ConversionStage& stage) { return stage.applies(input); });
}

bool only_piecewise_stages_apply(StageTable stages, const StageInput& input) {
  // Without this first test a run with no stages would pass, as all_of holds when no stage
  // applies.
  return any_stage_applies(stages, input) &&
         std::all_of(stages.begin(), stages.end(), [&](const ConversionStage& stage) {
           return !stage.applies(input) || stage.converts_pieces;
         });
}

void run_stages(StageTable stages, ByteBuffer& data, const StageInput& input, ByteBufferPtr* rest) {
  // Finds the last stage first, because only that one may receive `rest`. With character set and
  // CSV chosen, CSV gets it; add a stylesheet and CSV gets nullptr, since the stylesheet must see
  // all the data.
  const ConversionStage* last = nullptr;
  for (const ConversionStage& stage : stages) {
    if (stage.applies(input)) last = &stage;
  }
  for (const ConversionStage& stage : stages) {
    if (stage.applies(input)) stage.run(data, input, &stage == last ? rest : nullptr);
  }
}
