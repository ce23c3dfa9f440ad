// The conversion stages shared by the import pipeline and the export, each
// with its dump lines before and after.
#pragma once

#include "base/byte_buffer.h"
#include "cli/run_settings.h"
#include "convert/charset.h"

// `marked_order`: the byte order of a mark stripped from the data before.
void stage_convert_charset(ByteBuffer& data, const RunSettings& settings,
                           ByteOrder marked_order = ByteOrder::unmarked);
// `rest`: see convert_csv_to_xml; only for a last stage outside dump mode,
// where nothing else reads the XML before it is sent.
void stage_convert_csv(ByteBuffer& data, const RunSettings& settings, const char* category_word,
                       const char* type_name, ByteBufferPtr* rest = nullptr);
void stage_apply_stylesheet(ByteBuffer& data, const RunSettings& settings);
void stage_fix_charset(ByteBuffer& data, const RunSettings& settings);
