// CSV to the service's XML import format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_buffer.h"
#include "base/files.h"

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

// The same XML for the file's bytes from `start` on, converted while the file
// is read and written into spool files as it comes, so that it is never held
// whole: the spools' bytes one after the other are what convert_csv_to_xml
// makes of those bytes. A large file goes in two parts at once, one spool each.
std::vector<std::unique_ptr<SpoolFile>> convert_csv_file_to_xml(FileReader& file, int64_t start,
                                                                const char* category_word,
                                                                const char* type_name,
                                                                char delimiter);
