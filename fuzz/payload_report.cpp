// The report reader of the payload tool over fuzzed reports, the payload
// cipher's decryption of fuzzed bytes, and the round trip: a text encrypted
// and Base64-encoded as in an internal-error report reveals as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "convert/payload_cipher.h"
#include "tools/payload_tool.h"
#include "fuzz_support.h"

namespace {

PayloadCipher& cipher() { return payload_cipher_required(payload_cipher_instance().get()); }

// A fuzzed report may be refused, so a RunEnd is swallowed here and the revealed text is not
// looked at.
void reveal_fuzzed_report(std::string_view report) {
  fuzz::allowing_run_end([&] { payload_reveal_report(cipher(), report); });
}

void decrypt_fuzzed_bytes(std::string_view bytes) {
  ByteBufferPtr buffer = fuzz::text_buffer(bytes);
  // The convention is checked only when decryption returns 0; after any other result nothing is
  // asked of the buffer.
  if (payload_cipher_decrypt_text(cipher(), *buffer) == 0) {
    fuzz::check_text_convention(*buffer, "the decryption of a text");
  }
  CipherOutput output;
  // The second decryption reads the original bytes, because the first one worked on the buffer in
  // place.
  payload_cipher_decrypt(cipher(), bytes.data(), static_cast<int32_t>(bytes.size()), output);
}

void check_round_trip(std::string_view text) {
  ByteBufferPtr buffer = fuzz::text_buffer(text);
  if (payload_cipher_encrypt_buffer(cipher(), *buffer) != 0) fuzz::finding("encryption failed");
  buffer_to_base64(*buffer);
  const std::string report = "ERROR: Unable to import: Internal error\n\n" +
                             std::string(buffer->data, buffer->text_length()) + "\n";
  std::string revealed;
  try {
    revealed = payload_reveal_report(cipher(), report);
  } catch (const RunEnd& end) {
    // Unlike with a fuzzed report, a RunEnd is a finding here: the report was built from a proper
    // encryption and has to be readable.
    fuzz::finding("an encrypted report does not reveal: " + end.message);
  }
  // Compares by length and content, so 0 bytes inside the text must survive the round trip as
  // well.
  if (revealed != text) fuzz::finding("a revealed report differs from its text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Set once before the first input; all later inputs share this cipher.
  payload_cipher_instance() = payload_cipher_from_key_material(payload_key_material());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::CapturedStdio quiet;
  reveal_fuzzed_report(input);
  decrypt_fuzzed_bytes(input);
  check_round_trip(input);
  return 0;
}
