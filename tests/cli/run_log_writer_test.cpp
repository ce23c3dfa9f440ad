/*
 * Feeds texts that contain secrets through without_secrets and parsed arguments through
 * run_log_record, and compares the results with two tables. The checks are EXPECT ones, so a
 * failing row does not stop the loop over the rest.
 */
#include "cli/run_log_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parser.h"

namespace {

struct SecretCase {
  const char* text;
  const char* expected;
};
// A secret from the settings becomes eight asterisks whatever its length, so two in a row give
// sixteen. Credentials inside a URL become one asterisk per character, seven for "user:pw".
const SecretCase SECRET_CASES[] = {
    {"plain", "plain"},
    {"pass S3cret! here", "pass ******** here"},
    {"S3cret!S3cret!", "****************"},
    {"proxy agent:Pr0xy", "proxy ********"},
    {"proxy Pr0xy alone", "proxy ******** alone"},
    {"https://user:pw@host/x", "https://*******@host/x"},
};

TEST(RunLogWriter, SecretsAreMaskedWhereverTheyAppear) {
  RunSettings settings;
  settings.password = "S3cret!";
  settings.proxy_auth = "agent:Pr0xy";
  for (const SecretCase& c : SECRET_CASES) {
    EXPECT_EQ(without_secrets(c.text, settings), c.expected) << c.text;
  }
}

struct RecordCase {
  const char* command;
  std::vector<std::string> args;
  const char* type;
  const char* input;
  const char* output;
};
// For the imports the first argument is the type, and a missing second one leaves the input empty.
// "export" has no type, so its first argument is the input.
const RecordCase RECORD_CASES[] = {
    {"import:employee", {"staffing-xml", "in.xml"}, "staffing-xml", "in.xml", ""},
    {"import:recruiting", {"users-csv"}, "users-csv", "", ""},
    {"export", {"https://u:p@h/x", "out.xml"}, "", "https://***@h/x", "out.xml"},
    {"version", {}, "", "", ""},
};

TEST(RunLogWriter, RecordNamesWhatTheCommandWorkedOn) {
  for (const RecordCase& c : RECORD_CASES) {
    RunSettings settings;
    settings.args = c.args;
    const RunLogRecord record = run_log_record(settings, find_command(c.command), 2, "failed");
    EXPECT_EQ(record.command, c.command);
    EXPECT_EQ(record.type, c.type) << c.command;
    EXPECT_EQ(record.input, c.input) << c.command;
    EXPECT_EQ(record.output, c.output) << c.command;
    EXPECT_EQ(record.status, 2);
    EXPECT_EQ(record.error, "failed");
  }
  // A null command gives an empty command name.
  EXPECT_EQ(run_log_record(RunSettings{}, nullptr, 1, "").command, "");
}

}  // namespace
