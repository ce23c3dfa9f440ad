// CSV to the service's XML import format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The same XML for a CSV file's bytes from `start` on, made without ever
// holding it whole: the constructor converts the file once to count the XML's
// length (and prints the conversion's warnings), then read() makes it again
// piece by piece, as often as rewind() starts it over. The constructor ends
// the run as convert_csv_to_xml would; read() ends it when the file no longer
// gives the counted length.
class CsvXmlStream {
 public:
  CsvXmlStream(std::unique_ptr<FileReader> file, int64_t start, const char* category_word,
               const char* type_name, char delimiter);
  ~CsvXmlStream();
  CsvXmlStream(const CsvXmlStream&) = delete;
  CsvXmlStream& operator=(const CsvXmlStream&) = delete;

  int64_t length() const { return length_; }
  // The next up to `room` bytes of the XML; fewer only at its end.
  size_t read(char* out, size_t room);
  // The next read starts at the XML's first byte.
  void rewind();

 private:
  struct Producer;
  void produce_more();
  [[noreturn]] void fail_changed() const;

  std::unique_ptr<FileReader> owned_file_;
  FileReader& file_;
  int64_t start_;
  const char* category_name_;
  unsigned char delimiter_ = 0;
  int64_t length_ = 0;
  std::unique_ptr<Producer> producer_;
};
