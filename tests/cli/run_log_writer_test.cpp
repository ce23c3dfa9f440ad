/*
 * Checks what a run's log record says and that secrets in it are masked. One table feeds plain
 * text through the masker that is built from the run's settings. The other two build whole records
 * from settings, a looked-up command, a status and an error text, then compare the record's
 * fields. Masking depends on the field: error text is searched throughout, while paths and
 * templates keep matching fragments.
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
// All rows share the password and proxy login set in the test below. Two adjacent hits give a
// single mask, so the output does not tell how often a secret occurred. The part of the proxy
// login after the colon is masked on its own too, and the last row's user:pw is in no setting: its
// place in the URL is enough.
const SecretCase SECRET_CASES[] = {
    {"plain", "plain"},
    {"pass S3cret! here", "pass ******** here"},
    {"S3cret!S3cret!", "********"},
    {"proxy agent:Pr0xy", "proxy ********"},
    {"proxy Pr0xy alone", "proxy ******** alone"},
    {"https://user:pw@host/x", "https://********@host/x"},
};

TEST(RunLogWriter, SecretsAreMaskedWhereverTheyAppear) {
  RunSettings settings;
  settings.password = "S3cret!";
  settings.proxy_auth = "agent:Pr0xy";
  for (const SecretCase& c : SECRET_CASES) {
    EXPECT_EQ(run_secret_masker(settings).message(c.text), c.expected) << c.text;
  }
}

struct RecordCase {
  const char* command;
  std::vector<std::string> args;
  const char* type;
  const char* input;
  const char* output;
};
// The command decides what an argument means: for imports the first is the type and the second the
// input, for export the first is the input and the second the output. Arguments not given leave
// their fields empty.
const RecordCase RECORD_CASES[] = {
    {"import:employee", {"staffing-xml", "in.xml"}, "staffing-xml", "in.xml", ""},
    {"import:recruiting", {"users-csv"}, "users-csv", "", ""},
    {"export", {"https://u:p@h/x", "out.xml"}, "", "https://********@h/x", "out.xml"},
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
  // A run may have no command; the null pointer must give an empty name.
  EXPECT_EQ(run_log_record(RunSettings{}, nullptr, 1, "").command, "");
}

// What the run was given as its secrets, and where the log may show them.
struct FieldCase {
  // Becomes part of the test's name, so use only letters, digits and underscores, and no name
  // twice.
  const char* name;
  const char* command;
  std::vector<std::string> args;
  RunSettings settings;
  const char* error;
  const char* type;
  const char* input;
  const char* output;
  const char* error_shown;
};

RunSettings with_secrets(const char* password, const char* proxy_auth) {
  RunSettings settings;
  // Null leaves the setting at its default; assigning a null pointer to a std::string is
  // undefined.
  if (password) settings.password = password;
  if (proxy_auth) settings.proxy_auth = proxy_auth;
  return settings;
}

// In the nested case, masking Summer first would leave My********Car99, so the longer secret has
// to win. In the case with URL markers, ending the login at the first @ would leave Tail@h/x
// readable. The last case has a space inside the login, and its password pw does not occur in the
// text, so only the URL's form can trigger the mask.
const FieldCase FIELD_CASES[] = {
    // A path, a type name and a template are the operator's: shown as given.
    {"PathsStayWhole",
     "import:employee",
     {"staffing-hr-csv", "t/hr/staffing.csv"},
     with_secrets("hr", nullptr),
     "Unable to read file t/hr/staffing.csv",
     "staffing-hr-csv",
     "t/hr/staffing.csv",
     "",
     "Unable to read file t/********/staffing.csv"},
    {"AFieldThatIsTheSecret",
     "import:employee",
     {"S3cret!", "hr"},
     with_secrets("S3cret!", nullptr),
     "",
     "********",
     "hr",
     "",
     ""},
    {"TemplatesStayWhole",
     "export",
     {"https://h/x", "out-hr-%Y.csv"},
     with_secrets("hr", nullptr),
     "",
     "",
     "https://h/x",
     "out-hr-%Y.csv",
     ""},
    // One secret inside another: neither is split.
    {"SecretInsideAnother",
     "export",
     {"https://h/x?token=MySummerCar99", "out.csv"},
     with_secrets("MySummerCar99", "agent:Summer"),
     "Unable to export data: MySummerCar99",
     "",
     "https://h/x?token=********",
     "out.csv",
     "Unable to export data: ********"},
    // A secret that holds a URL's own markers.
    {"SecretHoldingUrlMarkers",
     "export",
     {"https://u:Hunter2://x@Tail@h/x", "out.csv"},
     with_secrets("Hunter2://x@Tail", nullptr),
     "",
     "",
     "https://********@h/x",
     "out.csv",
     ""},
    // A URL in the error text.
    {"UrlInTheError",
     "import:employee",
     {"staffing-csv", "in.csv"},
     with_secrets("pw", nullptr),
     "Unable to import (Unsupported proxy syntax in 'http://agent:Px SECRET@127.0.0.1:1')",
     "staffing-csv",
     "in.csv",
     "",
     "Unable to import (Unsupported proxy syntax in 'http://********@127.0.0.1:1')"},
};

class RunLogFields : public testing::TestWithParam<FieldCase> {};

TEST_P(RunLogFields, HideSecretsOnlyInUrlFieldsAndTheError) {
  const FieldCase& c = GetParam();
  RunSettings settings = c.settings;
  settings.args = c.args;
  const RunLogRecord record = run_log_record(settings, find_command(c.command), 1, c.error);
  EXPECT_EQ(record.type, c.type);
  EXPECT_EQ(record.input, c.input);
  EXPECT_EQ(record.output, c.output);
  EXPECT_EQ(record.error, c.error_shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunLogFields, testing::ValuesIn(FIELD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
