// The conversion stages shared by the import pipeline and the export, each
// with its dump lines before and after.
#pragma once

#include "base/byte_buffer.h"
#include "cli/run_settings.h"
#include "convert/charset.h"

// `marked_order`: the byte order of a mark stripped from the data before.
void stage_convert_charset(ByteBuffer& data, const RunSettings& settings,
                           ByteOrder marked_order = ByteOrder::unmarked);
void stage_convert_csv(ByteBuffer& data, const RunSettings& settings, const char* category_word,
                       const char* type_name);
void stage_apply_stylesheet(ByteBuffer& data, const RunSettings& settings);
void stage_fix_charset(ByteBuffer& data, const RunSettings& settings);
