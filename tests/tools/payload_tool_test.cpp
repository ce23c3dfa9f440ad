/*
 * Checks that payload_reveal_report recovers a reply from pasted console text, and that it ends
 * the run with a fitting message when it cannot. Both suites encrypt a known reply into a Base64
 * report, let a function from the table row reshape or replace it, and pass the outcome to the
 * tool. The success cases expect the exact reply back; the failure cases catch the RunEnd and look
 * at its status and message.
 */
#include "tools/payload_tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "base/text.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

// The salt is fixed, so ciphers from the same pass phrase share their key material, while another
// pass phrase gives a cipher whose reports the default one should not decrypt.
PayloadCipherPtr test_cipher(const char* pass_phrase = "testpass") {
  PayloadCipherPtr cipher = payload_cipher_from_key_material({pass_phrase, "testsalt"});
  EXPECT_NE(cipher, nullptr);
  return cipher;
}

// The report the program prints for `reply`: its ciphertext in Base64 lines.
std::string report_of(PayloadCipher& cipher, std::string_view reply) {
  ByteBufferPtr buffer = qdm_test::text_buffer(reply);
  // Encryption happens in place, so the buffer read back next holds ciphertext. It may contain
  // zero bytes, which text_of keeps because it goes by the capacity.
  payload_cipher_encrypt_buffer(cipher, *buffer);
  const std::string ciphertext = qdm_test::text_of(*buffer);
  return base64_encode(ciphertext.data(), static_cast<int32_t>(ciphertext.size()));
}

std::string with_crlf(const std::string& text) {
  std::string result;
  // Expects plain line feeds: "a\n" becomes "a\r\n", but a text that already had "\r\n" would end
  // up with "\r\r\n".
  for (char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

std::string without_line_breaks(std::string text) {
  std::erase(text, '\n');
  return text;
}

// Long enough for several Base64 lines.
const std::string LONG_REPLY = "<html><head><title>502 Bad Gateway</title></head><body>" +
                               std::string(120, '-') + "</body></html>";

struct PastedReportCase {
  // Becomes part of the test's name as it stands, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and work from
  // their argument alone.
  std::string (*report)(const std::string& base64);
};
const PastedReportCase PASTED_REPORT_CASES[] = {
    {"base64_only", [](const std::string& base64) { return base64; }},
    {"blank_lines_after", [](const std::string& base64) { return base64 + "\n\n\n"; }},
    {"crlf", [](const std::string& base64) { return with_crlf(base64 + "\n"); }},
    {"after_the_error_message",
     [](const std::string& base64) {
       return "ERROR: Unable to import: Internal error\n\n" + base64;
     }},
    {"terminal_session_with_crlf",
     [](const std::string& base64) {
       // The prompts, the error text and the closing "OK" must all be left out of the decoded
       // data. "OK" is made of Base64 letters, so the alphabet alone does not tell it from the
       // report.
       return "$ quorvia-data-manager import:employee ...\r\nERROR: Unable to import: Internal "
              "error\r\n\r\n" +
              with_crlf(base64) + "\r\nOK\r\n$ \r\n";
     }},
    {"one_line_with_blanks",
     [](const std::string& base64) { return "   " + without_line_breaks(base64) + "  \n"; }},
};

class PayloadToolReveal : public testing::TestWithParam<PastedReportCase> {};

TEST_P(PayloadToolReveal, FindsTheReportsBase64LinesInWhatWasPasted) {
  PayloadCipherPtr cipher = test_cipher();
  const std::string report = GetParam().report(report_of(*cipher, LONG_REPLY));
  EXPECT_EQ(payload_reveal_report(*cipher, report), LONG_REPLY) << report;
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadToolReveal, testing::ValuesIn(PASTED_REPORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailingReportCase {
  const char* name;
  std::string (*report)(const std::string& base64);  // from the Base64 report of "reply"
  const char* message_part;
};
// The damaged case loses its first character, which shifts every later group of four. The case
// with other key material ignores its argument and builds an intact report under another pass
// phrase, so it gets past decoding and fails at decryption.
const FailingReportCase FAILING_REPORT_CASES[] = {
    {"error_message_only",
     [](const std::string&) { return std::string("ERROR: Unable to import: Internal error\n\n"); },
     "No Base64 text"},
    {"empty", [](const std::string&) { return std::string(); }, "No Base64 text"},
    {"damaged", [](const std::string& base64) { return base64.substr(1); }, "damaged"},
    {"other_key_material",
     [](const std::string&) { return report_of(*test_cipher("other-pw"), "reply"); },
     "Unable to decrypt"},
};

class PayloadToolRevealFailure : public testing::TestWithParam<FailingReportCase> {};

TEST_P(PayloadToolRevealFailure, ReportsMissingDamagedOrForeignReports) {
  PayloadCipherPtr cipher = test_cipher();
  const std::string report = GetParam().report(report_of(*cipher, "reply"));
  // Should the call return normally, run_end_of records a failure and gives status -1, so the
  // status check below fails as well.
  const RunEnd end = qdm_test::run_end_of([&] { payload_reveal_report(*cipher, report); });
  EXPECT_EQ(end.status, 1);
  // Only a part of the message is matched, which tells the kinds of failure apart without fixing
  // the full wording.
  EXPECT_NE(end.message.find(GetParam().message_part), std::string::npos) << end.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadToolRevealFailure, testing::ValuesIn(FAILING_REPORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
