// The conversion stages of the import and the export: one table per command,
// in the order the command runs them. Whether a run converts, and whether its
// data can stay streamed, is read off the table, so that a stage cannot run
// without the data being read whole for it.
#pragma once

#include <span>

#include "base/byte_buffer.h"
#include "cli/run_settings.h"
#include "convert/charset.h"

// What the stages of one run read besides the data.
struct StageInput {
  const RunSettings& settings;
  const char* category_word = nullptr;  // the import's
  const char* type_name = nullptr;      // the import's
  // The byte order of a mark stripped from the data before.
  ByteOrder marked_order = ByteOrder::unmarked;
};

struct ConversionStage {
  bool (*applies)(const StageInput& input);
  // Converts each piece of a download as it arrives, without the whole data.
  bool converts_pieces;
  // `rest`: see convert_csv_to_xml; given only to the last stage of a run
  // outside dump mode, where nothing else reads the data before it is sent.
  void (*run)(ByteBuffer& data, const StageInput& input, ByteBufferPtr* rest);
};
using StageTable = std::span<const ConversionStage>;

// Import: character set, CSV to XML, stylesheet, declaration fix.
extern const StageTable IMPORT_STAGES;
// Export: character set, declaration fix, stylesheet.
extern const StageTable EXPORT_STAGES;

bool any_stage_applies(StageTable stages, const StageInput& input);
// True when stages apply and each of them converts piece by piece.
bool only_piecewise_stages_apply(StageTable stages, const StageInput& input);
// Runs the stages that apply, in order, each with its dump lines before and after.
void run_stages(StageTable stages, ByteBuffer& data, const StageInput& input,
                ByteBufferPtr* rest = nullptr);

bool converts_csv(const StageInput& input);
// The converter of --charset-conv for data whose mark gave `marked_order`.
IconvHandle open_charset_conversion(const RunSettings& settings,
                                    ByteOrder marked_order = ByteOrder::unmarked);
