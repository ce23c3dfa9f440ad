// Running the real binary in end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "e2e/program_under_test.h"
#include "support/test_support.h"

namespace qdm_test {

// Runs the program under test (or its payload tool) with `args`; a Windows
// build's console line ends read as line feeds.
inline RunResult run_program_under_test(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options) {
  const std::vector<std::string> command = launch_command(program, args);
  RunResult result = run_program(command.front(), command, options);
  if (program_under_test().windows) {
    result.out = unix_line_ends(std::move(result.out));
    result.err = unix_line_ends(std::move(result.err));
  }
  return result;
}

inline RunResult run_qdm(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program_under_test(program_under_test().program, args, options);
}

inline RunResult run_payload_tool(const std::vector<std::string>& args,
                                  const RunOptions& options = {}) {
  return run_program_under_test(program_under_test().payload_program, args, options);
}

// The character columns of every hex-dump row of a trace, joined: the bytes
// as the trace shows them, with line feeds and other control bytes as '.'.
inline std::string trace_characters(const std::string& trace) {
  std::string characters;
  size_t line_start = 0;
  while (line_start < trace.size()) {
    size_t line_end = trace.find('\n', line_start);
    if (line_end == std::string::npos) line_end = trace.size();
    const std::string line = trace.substr(line_start, line_end - line_start);
    constexpr size_t CHARACTERS_AT = 6 + 96;
    if (line.size() > CHARACTERS_AT && line[4] == ':' && line[5] == ' ') {
      characters += line.substr(CHARACTERS_AT);
    }
    line_start = line_end + 1;
  }
  return characters;
}

// The SOAP envelope the program must send, line by line.
struct ExpectedEnvelope {
  std::string password;
  std::string title;
  std::string comments;
  std::string import_type;
  std::string status_mail = "false";
  std::string application_uri;
  std::string file_name;
  std::string file_base64;
  std::string zip_name;
  std::string zip_base64;
  bool with_zip = false;

  std::string text() const {
    std::string zip_lines;
    if (with_zip) {
      zip_lines = "      <ZipFilename>" + zip_name + "</ZipFilename>\n" + "      <ZipFile>" +
                  zip_base64 + "</ZipFile>\n";
    }
    // clang-format off
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
           "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n" +
           "  <soap12:Body>\n" +
           "  <Import xmlns=\"http://tempuri.org/\">\n" +
           "    <request>\n" +
           "      <AuthenticationKey>" + password + "</AuthenticationKey>\n" +
           "      <Title>" + title + "</Title>\n" +
           "      <Comments>" + comments + "</Comments>\n" +
           "      <ImportType>" + import_type + "</ImportType>\n" +
           "      <SendStatusMail>" + status_mail + "</SendStatusMail>\n" +
           "      <ApplicationUri>" + application_uri + "</ApplicationUri>\n" +
           "      <Filename>" + file_name + "</Filename>\n" +
           "      <File>" + file_base64 + "</File>\n" +
           zip_lines +
           "    </request>\n" +
           "  </Import>\n" +
           "  </soap12:Body>\n" +
           "</soap12:Envelope>\n";
    // clang-format on
  }
};

}  // namespace qdm_test
