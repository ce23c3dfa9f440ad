// Evaluation of fuzzed import replies. A reply without status and message is
// shown encrypted; revealing that report must give the reply back.
#include "service/import_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "convert/payload_cipher.h"
#include "tools/payload_tool.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view INTERNAL_ERROR = "Unable to import: Internal error\n\n";

void check_report_reveals_reply(const RunEnd& end, const std::string& reply) {
  if (end.message.compare(0, INTERNAL_ERROR.size(), INTERNAL_ERROR) != 0) return;
  std::string revealed;
  try {
    revealed = payload_reveal_report(payload_cipher_required(payload_cipher_instance().get()),
                                     end.message);
  } catch (const RunEnd& failure) {
    fuzz::finding("the internal-error report does not reveal: " + failure.message);
  }
  if (revealed != reply) fuzz::finding("the revealed report differs from the reply");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  payload_cipher_instance() = payload_cipher_from_key_material(payload_key_material());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  // The reply is read as a C string.
  const std::string reply(input.substr(0, input.find('\0')));
  ByteBufferPtr buffer = fuzz::text_buffer(input);
  try {
    evaluate_import_reply(*buffer);
  } catch (const RunEnd& end) {
    if (end.status != EXIT_STATUS_TRANSFER) fuzz::finding("a refused reply did not end with 2");
    check_report_reveals_reply(end, reply);
  }
  return 0;
}
