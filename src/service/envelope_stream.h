// The request body written while it is sent: fixed texts and the Base64 lines
// of data that is encoded piece by piece, its whole length known up front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/files.h"
#include "convert/csv_to_xml.h"
#include "service/progress_meter.h"
#include "service/read_ahead.h"
#include "service/split_encoder.h"

// Where the bytes to encode come from.
class Base64Input {
 public:
  virtual ~Base64Input() = default;
  virtual int64_t size() const = 0;
  // The next `length` bytes (at most piece_limit()), valid until the next call.
  virtual const char* next(int64_t length) = 0;
  virtual int64_t piece_limit() const = 0;
  virtual bool rewind() = 0;
};

// The text of the buffer (text convention), then the text of `more` if there
// is one, both owned by the input.
std::unique_ptr<Base64Input> base64_input_from_buffers(ByteBufferPtr buffer,
                                                       ByteBufferPtr more = nullptr);
// The file from `start` to the size it had when opened, read as it is needed.
std::unique_ptr<Base64Input> base64_input_from_file(std::unique_ptr<FileReader> file,
                                                    int64_t start);

// The XML of a CSV file, made as it is needed.
std::unique_ptr<Base64Input> base64_input_from_csv(std::unique_ptr<CsvXmlStream> csv);

class EnvelopeStream {
 public:
  EnvelopeStream() = default;
  // The producing thread reads the pieces and runs the encoder: it ends
  // before either goes.
  ~EnvelopeStream() { ahead_.stop(); }
  EnvelopeStream(const EnvelopeStream&) = delete;
  EnvelopeStream& operator=(const EnvelopeStream&) = delete;

  void add_text(std::string text);
  void add_base64(std::unique_ptr<Base64Input> input);
  int64_t length() const { return length_; }
  // Its texts carry none of the data, its Base64 lines all of it.
  BodyLayout layout() const;
  // Writes up to `room` next bytes into `out`; 0 at the end. A failed read of
  // an input ends the run. The bytes are produced on a thread of their own,
  // ahead of the calls.
  size_t fill(char* out, size_t room) { return ahead_.fill(out, room); }
  // Back to the first byte; false when an input cannot go back.
  bool rewind();

 private:
  struct Piece {
    std::string text;
    std::unique_ptr<Base64Input> input;
  };
  // Encodes one line (or the last, shorter one) into pending_.
  void encode_pending_line(Base64Input& input);
  size_t fill_base64(Base64Input& input, char* out, size_t room);
  size_t produce(char* out, size_t room);

  std::vector<Piece> pieces_;
  int64_t length_ = 0;
  size_t index_ = 0;
  int64_t offset_ = 0;  // in the piece's text, or in the piece's input bytes
  std::string pending_;
  size_t pending_offset_ = 0;
  SplitEncoder encoder_;
  ReadAhead ahead_{[this](char* out, size_t room) { return produce(out, room); }};
};
