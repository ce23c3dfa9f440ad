#include "service/envelope_stream.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace {

// File bytes per read: whole lines, large enough to keep reads rare.
constexpr int64_t FILE_PIECE = BASE64_LINE_INPUT * 16384;

// The texts of one or two buffers, one after the other. A piece that spans
// both is put together in a buffer of the input's own.
class BuffersInput : public Base64Input {
 public:
  // The sizes are read from the members, not from the parameters, which are already moved from.
  // This relies on the buffers being declared before first_size_ and size_.
  BuffersInput(ByteBufferPtr first, ByteBufferPtr second)
      : first_(std::move(first)),
        second_(std::move(second)),
        first_size_(first_->text_length()),
        size_(first_size_ + (second_ ? second_->text_length() : 0)) {}
  int64_t size() const override { return size_; }
  // The caller must not ask beyond size(), as nothing here checks it. A piece within one buffer is
  // returned as a pointer into that buffer, without a copy.
  const char* next(int64_t length) override {
    const int64_t start = position_;
    position_ += length;
    if (position_ <= first_size_) return first_->data + start;
    if (start >= first_size_) return second_->data + (start - first_size_);
    // With 10 bytes in the first buffer, a request for 6 at position 8 takes 2 bytes from its end
    // and 4 from the start of the second. The next request starts at 14, which is offset 4 in the
    // second buffer.
    joined_.resize(static_cast<size_t>(length));
    const auto from_first = static_cast<size_t>(first_size_ - start);
    std::memcpy(joined_.data(), first_->data + start, from_first);
    std::memcpy(joined_.data() + from_first, second_->data,
                static_cast<size_t>(length) - from_first);
    return joined_.data();
  }
  // No staging area bounds a piece here, so the whole input may be asked for at once.
  int64_t piece_limit() const override { return size_; }
  bool rewind() override {
    position_ = 0;
    return true;
  }

 private:
  ByteBufferPtr first_;
  ByteBufferPtr second_;
  int64_t first_size_;
  int64_t size_;
  int64_t position_ = 0;
  std::string joined_;
};

class FileInput : public Base64Input {
 public:
  FileInput(std::unique_ptr<FileReader> file, int64_t start)
      : file_(std::move(file)),
        start_(start),
        staging_(std::make_unique_for_overwrite<char[]>(FILE_PIECE)) {}
  int64_t size() const override { return file_->size() - start_; }
  // Reads on from the file's current position and overwrites the previous piece. A length above
  // FILE_PIECE would overrun the staging block, which is why fill_base64 honours piece_limit().
  const char* next(int64_t length) override {
    file_->read_exactly(staging_.get(), length);
    return staging_.get();
  }
  int64_t piece_limit() const override { return FILE_PIECE; }
  bool rewind() override { return file_->seek(start_); }

 private:
  std::unique_ptr<FileReader> file_;
  int64_t start_;
  // Only the part the reads fill is ever touched.
  std::unique_ptr<char[]> staging_;
};

// The XML is made on a thread of its own, a few blocks ahead of the
// encoding, so that converting the next rows overlaps encoding the last.
class CsvInput : public Base64Input {
 public:
  explicit CsvInput(std::unique_ptr<CsvXmlStream> csv)
      : csv_(std::move(csv)), staging_(std::make_unique_for_overwrite<char[]>(FILE_PIECE)) {}
  int64_t size() const override { return csv_->length(); }
  const char* next(int64_t length) override {
    const auto wanted = static_cast<size_t>(length);
    for (size_t done = 0; done < wanted;) {
      const size_t count = ahead_.fill(staging_.get() + done, wanted - done);
      // The stream itself fails when the file gives less than it counted.
      if (count == 0) break;
      done += count;
    }
    return staging_.get();
  }
  int64_t piece_limit() const override { return FILE_PIECE; }
  bool rewind() override {
    ahead_.restart();
    csv_->rewind();
    return true;
  }

 private:
  std::unique_ptr<CsvXmlStream> csv_;
  std::unique_ptr<char[]> staging_;
  // Declared last: it stops before what it reads goes.
  ReadAhead ahead_{[this](char* out, size_t room) { return csv_->read(out, room); }};
};

}  // namespace

std::unique_ptr<Base64Input> base64_input_from_csv(std::unique_ptr<CsvXmlStream> csv) {
  return std::make_unique<CsvInput>(std::move(csv));
}

std::unique_ptr<Base64Input> base64_input_from_buffers(ByteBufferPtr buffer, ByteBufferPtr more) {
  return std::make_unique<BuffersInput>(std::move(buffer), std::move(more));
}

std::unique_ptr<Base64Input> base64_input_from_file(std::unique_ptr<FileReader> file,
                                                    int64_t start) {
  auto input = std::make_unique<FileInput>(std::move(file), start);
  input->rewind();
  return input;
}

void EnvelopeStream::add_text(std::string text) {
  length_ += static_cast<int64_t>(text.size());
  pieces_.push_back(Piece{std::move(text), nullptr});
}

// The input's size must not change after this point, because the announced length is computed from
// it here.
void EnvelopeStream::add_base64(std::unique_ptr<Base64Input> input) {
  length_ += base64_length(input->size());
  pieces_.push_back(Piece{std::string(), std::move(input)});
}

BodyLayout EnvelopeStream::layout() const {
  BodyLayout layout;
  for (const Piece& piece : pieces_) {
    if (piece.input) {
      layout.push_back({base64_length(piece.input->size()), piece.input->size()});
    } else {
      layout.push_back({static_cast<int64_t>(piece.text.size()), 0});
    }
  }
  return layout;
}

bool EnvelopeStream::rewind() {
  // Comes before the cursor and the inputs are touched, since the read-ahead thread uses both
  // through produce().
  ahead_.restart();
  for (Piece& piece : pieces_) {
    if (piece.input && !piece.input->rewind()) return false;
  }
  index_ = 0;
  offset_ = 0;
  pending_.clear();
  pending_offset_ = 0;
  return true;
}

void EnvelopeStream::encode_pending_line(Base64Input& input) {
  // Near the end of the input this is the shorter last line; otherwise it is one full line.
  const int64_t take = std::min(BASE64_LINE_INPUT, input.size() - offset_);
  pending_.resize(BASE64_LINE_OUTPUT);
  const int64_t written = base64_encode_lines(input.next(take), take, pending_.data());
  pending_.resize(static_cast<size_t>(written));
  pending_offset_ = 0;
  // The cursor counts the line as consumed although none of it has been sent, so produce() has to
  // empty pending_ before it looks at the cursor again.
  offset_ += take;
}

// Whole lines go straight into libcurl's buffer; a line that does not fit
// waits in pending_.
size_t EnvelopeStream::fill_base64(Base64Input& input, char* out, size_t room) {
  const int64_t left = input.size() - offset_;
  // Dividing first rounds down to whole lines: room for two and a half output lines gives the
  // input of two. An encoding call must not stop inside a line unless the input ends there, or the
  // line breaks would shift.
  const int64_t fitting = static_cast<int64_t>(room) / BASE64_LINE_OUTPUT * BASE64_LINE_INPUT;
  const int64_t take = std::min({left, fitting, input.piece_limit()});
  // The caller has ruled out an exhausted input, so zero means less room than one full line.
  // Returning 0 is no end signal: the loop in produce() comes round again and copies what fits
  // from pending_.
  if (take == 0) {
    encode_pending_line(input);
    return 0;
  }
  offset_ += take;
  return static_cast<size_t>(encoder_.encode(input.next(take), take, out));
}

size_t EnvelopeStream::produce(char* out, size_t room) {
  size_t written = 0;
  while (written < room) {
    if (pending_offset_ < pending_.size()) {
      const size_t count = std::min(room - written, pending_.size() - pending_offset_);
      std::memcpy(out + written, pending_.data() + pending_offset_, count);
      pending_offset_ += count;
      written += count;
      continue;
    }
    if (index_ == pieces_.size()) break;
    Piece& piece = pieces_[index_];
    const int64_t piece_size =
        piece.input ? piece.input->size() : static_cast<int64_t>(piece.text.size());
    // Also passes over empty pieces, whose size equals the starting offset of 0. Without this step
    // they would never advance the cursor.
    if (offset_ == piece_size) {
      ++index_;
      offset_ = 0;
      continue;
    }
    if (piece.input) {
      written += fill_base64(*piece.input, out + written, room - written);
      continue;
    }
    const auto count = std::min(room - written, static_cast<size_t>(piece_size - offset_));
    std::memcpy(out + written, piece.text.data() + offset_, count);
    offset_ += static_cast<int64_t>(count);
    written += count;
  }
  // Less than `room` is returned only when the pieces have run out, so with a nonzero room a
  // result of 0 means the end of the body.
  return written;
}
