#include "service/envelope_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/import_request.h"
#include "support/test_support.h"

namespace {

using qdm_test::TempDir;
using qdm_test::text_buffer;

// Bytes that differ from line to line, so a misplaced piece shows.
std::string pattern_bytes(int64_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

ImportEnvelopeValues envelope_values() {
  ImportEnvelopeValues values;
  values.authentication_key = "pa<ss";
  values.title = "Title";
  values.import_type = "StaffingXML";
  values.application_uri = "https://a.test/app";
  values.file_name = "staff.xml";
  values.zip_file_name = "att.zip";
  return values;
}

std::string built_envelope(const std::string& file, const std::string* zip) {
  ImportEnvelopeValues values = envelope_values();
  ByteBufferPtr file_data = text_buffer(file);
  ByteBufferPtr zip_data = zip != nullptr ? text_buffer(*zip) : nullptr;
  values.file_data = file_data.get();
  values.zip_data = zip_data.get();
  ByteBufferPtr envelope = build_import_envelope(values);
  return std::string(envelope->data, static_cast<size_t>(envelope->text_length()));
}

std::unique_ptr<EnvelopeStream> streamed_envelope(std::unique_ptr<Base64Input> file,
                                                  std::unique_ptr<Base64Input> zip) {
  EnvelopeTexts texts = envelope_texts(envelope_values(), zip != nullptr);
  auto stream = std::make_unique<EnvelopeStream>();
  stream->add_text(texts.head);
  stream->add_base64(std::move(file));
  stream->add_text(texts.middle);
  if (zip) stream->add_base64(std::move(zip));
  stream->add_text(texts.tail);
  return stream;
}

// Everything the stream gives, taken in pieces of `room` bytes as libcurl would.
std::string drained(EnvelopeStream& stream, size_t room) {
  std::string text;
  std::vector<char> piece(room);
  for (size_t count; (count = stream.fill(piece.data(), room)) > 0;)
    text.append(piece.data(), count);
  return text;
}

constexpr int64_t FILE_PIECE = 48 * 16384;  // what a file input reads at once
// On and around the Base64 block (3 bytes) and line (48 bytes) boundaries,
// the file input's read size, and large.
const int64_t FILE_SIZES[] = {0,
                              1,
                              2,
                              3,
                              4,
                              47,
                              48,
                              49,
                              95,
                              96,
                              97,
                              143,
                              144,
                              FILE_PIECE - 1,
                              FILE_PIECE,
                              FILE_PIECE + 1,
                              3 * FILE_PIECE + 50};
// libcurl's buffer: smaller than a line, not a multiple of one, its usual size.
const size_t ROOMS[] = {1, 64, 65, 66, 1000, 65536};

TEST(EnvelopeStream, EqualsTheEnvelopeBuiltInMemoryAtEverySizeAndPieceSize) {
  const TempDir dir;
  const std::string zip = pattern_bytes(100);
  for (const int64_t size : FILE_SIZES) {
    const std::string file = pattern_bytes(size);
    const std::string path = dir.write("data.xml", file);
    const std::string expected = built_envelope(file, &zip);
    for (const size_t room : ROOMS) {
      if (room < 1000 && size > 100000) continue;  // one byte at a time takes long
      SCOPED_TRACE("size " + std::to_string(size) + ", room " + std::to_string(room));
      auto stream =
          streamed_envelope(base64_input_from_file(std::make_unique<FileReader>(path.c_str()), 0),
                            base64_input_from_buffers(text_buffer(zip)));
      EXPECT_EQ(stream->length(), static_cast<int64_t>(expected.size()));
      EXPECT_EQ(drained(*stream, room), expected);
    }
    auto from_memory = streamed_envelope(base64_input_from_buffers(text_buffer(file)), nullptr);
    EXPECT_EQ(drained(*from_memory, 65536), built_envelope(file, nullptr)) << size;
  }
}

// A conversion may leave its result in two buffers: the envelope must be the
// one of the joined text wherever the join falls, within a line or a Base64
// group, at a line's end, or at either end of the text.
TEST(EnvelopeStream, DataInTwoBuffersIsSentAsOneText) {
  const std::string whole = pattern_bytes(3 * FILE_PIECE + 50);
  const std::string expected = built_envelope(whole, nullptr);
  const int64_t size = static_cast<int64_t>(whole.size());
  for (const int64_t join : {int64_t{0}, int64_t{1}, int64_t{47}, int64_t{48}, int64_t{100},
                             FILE_PIECE + 1, size - 1, size}) {
    SCOPED_TRACE("join at " + std::to_string(join));
    const auto at = static_cast<size_t>(join);
    auto stream = streamed_envelope(
        base64_input_from_buffers(text_buffer(whole.substr(0, at)), text_buffer(whole.substr(at))),
        nullptr);
    EXPECT_EQ(stream->length(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(drained(*stream, 65536), expected);
    ASSERT_TRUE(stream->rewind());
    EXPECT_EQ(drained(*stream, 1000), expected);
  }
}

TEST(EnvelopeStream, StartsAfterTheSkippedBytesAndSendsTheSameAgainAfterARewind) {
  const TempDir dir;
  const std::string file = pattern_bytes(FILE_PIECE + 7);
  const std::string path = dir.write("data.xml", file);
  auto stream = streamed_envelope(
      base64_input_from_file(std::make_unique<FileReader>(path.c_str()), 3), nullptr);
  const std::string expected = built_envelope(file.substr(3), nullptr);
  std::vector<char> first_piece(1000);
  ASSERT_EQ(stream->fill(first_piece.data(), first_piece.size()), first_piece.size());
  ASSERT_TRUE(stream->rewind());
  EXPECT_EQ(drained(*stream, 4096), expected);
  ASSERT_TRUE(stream->rewind());
  EXPECT_EQ(drained(*stream, 65536), expected);
}

}  // namespace
