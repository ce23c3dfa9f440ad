/*
 * Runs the payload tool as a separate program and checks its exit status, standard output and
 * error output. The key material travels to the tool in environment variables, while the tests
 * build the same cipher in their own process, so they can make expected ciphertext and encrypted
 * reports without the tool. Files live in a temporary folder of the test that needs them. Failing
 * runs are described in a table, and a parameterized test applies the same checks to each.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "convert/payload_cipher.h"
#include "e2e/e2e_support.h"
#include "support/test_support.h"

namespace {

using qdm_test::RunOptions;
using qdm_test::RunResult;
using qdm_test::TempDir;

// The tool gets these two values through its environment and test_cipher() uses them directly.
// Both sides must agree, or the ciphertext comparison and the reveal tests fail.
constexpr const char* PASS_PHRASE = "e2e-pass";
constexpr const char* SALT = "e2e-salt";

const std::string STYLESHEET =
    "<?xml version=\"1.0\"?>\n"
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "  <xsl:template match=\"/\"><out/></xsl:template>\n"
    "</xsl:stylesheet>\n";

RunOptions with_key(const char* pass_phrase = PASS_PHRASE, const char* salt = SALT) {
  RunOptions options;
  options.env["QDM_PAYLOAD_PASSPHRASE"] = pass_phrase;
  options.env["QDM_PAYLOAD_SALT"] = salt;
  return options;
}

// The default options carry the key. A test that passes {} instead sets neither key variable,
// which is how the help and version tests run.
RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = with_key()) {
  return qdm_test::run_payload_tool(args, options);
}

PayloadCipherPtr test_cipher() { return payload_cipher_from_key_material({PASS_PHRASE, SALT}); }

// What the main program does to a reply it cannot understand.
std::string internal_error_report(const std::string& reply) {
  PayloadCipherPtr cipher = test_cipher();
  ByteBufferPtr buffer = buffer_create(0);
  buffer_set_text(*buffer, reply.data(), static_cast<int32_t>(reply.size()));
  // Encryption replaces the buffer's contents, so the data and length read below are those of the
  // ciphertext. Encoding before this call would put the plain reply in the report.
  payload_cipher_encrypt_buffer(*cipher, *buffer);
  return "ERROR: Unable to import: Internal error\n\n" +
         base64_encode(buffer->data, buffer->text_length());
}

TEST(PayloadToolProgram, ProtectWritesTheEncryptedStylesheetAndUnprotectRestoresIt) {
  TempDir dir;
  const std::string source = dir.write("orders.xsl", STYLESHEET);
  const RunResult protect = run_tool({"protect", source, dir.file("orders.cslt")});
  ASSERT_EQ(protect.status, 0) << protect.err;
  EXPECT_EQ(protect.err, "");

  PayloadCipherPtr cipher = test_cipher();
  ByteBufferPtr expected = file_read(source.c_str());
  // The comparison below relies on equal key material and equal text giving equal ciphertext. A
  // cipher that mixed a random value into each run would need a different check here.
  payload_cipher_encrypt_buffer(*cipher, *expected);
  // The length is passed explicitly because ciphertext may contain zero bytes, at which a string
  // built from the pointer alone would end.
  EXPECT_EQ(qdm_test::read_file(dir.file("orders.cslt")),
            std::string(expected->data, static_cast<size_t>(expected->text_length())));

  const RunResult unprotect =
      run_tool({"unprotect", dir.file("orders.cslt"), dir.file("back.xsl")});
  ASSERT_EQ(unprotect.status, 0) << unprotect.err;
  EXPECT_EQ(qdm_test::read_file(dir.file("back.xsl")), STYLESHEET);
}

TEST(PayloadToolProgram, RevealPrintsTheReplyFromAFileOrStandardInput) {
  TempDir dir;
  const std::string reply = "<html><body><h1>503 Service Unavailable</h1></body></html>\r\n";
  const std::string report = internal_error_report(reply);
  // The added line feeds, like the error line in front, make sure that reveal finds the Base64
  // text inside a larger report.
  const std::string report_file = dir.write("report.txt", report + "\n\n");
  RunOptions piped = with_key();
  piped.stdin_data = report;
  const RunResult results[] = {run_tool({"reveal", report_file}), run_tool({"reveal"}, piped),
                               run_tool({"reveal", "-"}, piped)};
  for (const RunResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, reply);
    EXPECT_EQ(result.err, "");
  }
}

TEST(PayloadToolProgram, HelpPageIsShownWithoutArgumentsOrWithHelp) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"help"}}) {
    const RunResult result = run_tool(args, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("protect STYLESHEET OUTPUT"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("reveal [FILE]"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
}

TEST(PayloadToolProgram, OptionSpellingsOfHelpAndVersion) {
  const RunResult help = run_tool({"help"}, {});
  for (const std::string spelling : {"--help", "-h"}) {
    const RunResult result = run_tool({spelling}, {});
    EXPECT_EQ(result.status, 0) << spelling;
    EXPECT_EQ(result.out, help.out) << spelling;
    EXPECT_EQ(result.err, "") << spelling;
  }
  const RunResult version = run_tool({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  // regex_match has to cover the whole output, so "1.2.3 (12345678)" after the name passes only
  // with its final line feed and nothing behind it.
  EXPECT_TRUE(std::regex_match(
      version.out, std::regex("quorvia-payload [0-9]+\\.[0-9]+\\.[0-9]+ \\([0-9]{8}\\)\n")))
      << version.out;
  EXPECT_EQ(version.err, "");
  const RunResult extra = run_tool({"--version", "more"}, {});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.out, "");
}

// A failing run of the tool, given the stylesheet file and the test's folder,
// in which the stylesheet was protected as "orders.cslt".
struct ToolFailure {
  std::vector<std::string> args;
  RunOptions options;
};

// The arguments are built by a function because the paths in them exist only once the running test
// has made its folder. The lambdas capture nothing, which lets them convert to this plain function
// pointer.
struct ToolFailureCase {
  const char* name;
  ToolFailure (*build)(const std::string& source, const TempDir& dir);
  const char* message_part;
};
const ToolFailureCase TOOL_FAILURE_CASES[] = {
    {"unknown_command",
     [](const std::string& source, const TempDir&) -> ToolFailure {
       return {{"encrypt", source}, with_key()};
     },
     "Unknown command encrypt"},
    {"argument_missing",
     [](const std::string& source, const TempDir&) -> ToolFailure {
       return {{"protect", source}, with_key()};
     },
     "Wrong number of arguments"},
    {"short_pass_phrase",
     [](const std::string& source, const TempDir& dir) -> ToolFailure {
       return {{"protect", source, dir.file("x.cslt")}, with_key("short", SALT)};
     },
     "Invalid key material"},
    {"missing_input",
     [](const std::string&, const TempDir& dir) -> ToolFailure {
       return {{"unprotect", dir.file("missing.cslt"), dir.file("x.xsl")}, with_key()};
     },
     "missing.cslt"},
    {"other_key_material",
     [](const std::string&, const TempDir& dir) -> ToolFailure {
       // This pass phrase differs from the one used to protect the file but has the same eight
       // characters, so the run gets past the key material check that "short" fails and ends at
       // decryption.
       return {{"unprotect", dir.file("orders.cslt"), dir.file("x.xsl")},
               with_key("e2e-word", SALT)};
     },
     "Unable to decrypt"},
    {"no_report",
     [](const std::string& source, const TempDir&) -> ToolFailure {
       // The input is the plain stylesheet, which was never turned into a report.
       return {{"reveal", source}, with_key()};
     },
     "No Base64 text"},
};

class PayloadToolFailure : public testing::TestWithParam<ToolFailureCase> {};

TEST_P(PayloadToolFailure, EndsWithStatusOneAndOneErrorLine) {
  TempDir dir;
  const std::string source = dir.write("orders.xsl", STYLESHEET);
  // The protected file must exist before the case is built and run, since other_key_material reads
  // it. ASSERT stops here if it could not be made.
  ASSERT_EQ(run_tool({"protect", source, dir.file("orders.cslt")}).status, 0);
  const ToolFailure failure = GetParam().build(source, dir);
  const RunResult result = run_tool(failure.args, failure.options);
  EXPECT_EQ(result.status, 1);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(GetParam().message_part), std::string::npos) << result.err;
  // The first line feed must also be the last character, which means exactly one line. Empty
  // output would satisfy this too, as both sides become npos, but the prefix check above already
  // rejects it.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_EQ(result.out, "");
}

// The case name becomes part of the test name, so names in the table must be unique and limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PayloadToolFailure, testing::ValuesIn(TOOL_FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without its filter the chain would hand back the report's text itself as
// the ciphertext.
TEST(PayloadToolProgram, RevealWithoutTheBase64FilterEndsAsOutOfMemory) {
  QDM_SKIP_ON_WINDOWS("the preloaded fault shim fails the calls of a Linux process");
  RunOptions options = with_key();
  options.stdin_data = internal_error_report("reply");
  options.env["LD_PRELOAD"] = QDM_IO_FAULT_SHIM;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as the
  // preloaded shim is. The setting is appended after a colon to keep options already present, and
  // a null result from getenv is replaced because std::string cannot be built from it.
  options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
  options.env["QDM_FAULT_CALL"] = "BIO_new";
  options.env["QDM_FAULT_MATCH"] = "base64";
  options.env["QDM_FAULT_ERRNO"] = "12";
  const RunResult result = run_tool({"reveal"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ERROR: Out of memory\n");
  // Empty output shows that the undecoded report text was not passed on as a result.
  EXPECT_EQ(result.out, "");
}

}  // namespace
