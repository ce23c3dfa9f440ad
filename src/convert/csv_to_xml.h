// CSV to the service's XML import format.
#pragma once

#include "base/byte_buffer.h"

struct CsvCategory {
  const char* category_word;  // "employee" or "recruiting"
  const char* type_name;
  const char* category_name;  // written into the XML
};

extern const CsvCategory CSV_CATEGORY_TABLE[];
extern const size_t CSV_CATEGORY_TABLE_SIZE;

// The category name for (category word, type name), or nullptr.
const char* csv_category_name(const char* category_word, const char* type_name);

// Replaces the buffer's CSV text by the XML text. `delimiter` 0 means: guess
// from the first 40 bytes (semicolon before comma). Given `rest`, a large
// file's XML may come back in two pieces, the buffer's text and then the text
// of *rest, which saves moving hundreds of megabytes; *rest stays empty when
// the buffer holds it all.
void convert_csv_to_xml(ByteBuffer& buffer, const char* category_word, const char* type_name,
                        char delimiter, ByteBufferPtr* rest = nullptr);
