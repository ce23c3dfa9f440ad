// The line --log-file appends for every run of the real binary, against the
// loopback stand-in of the service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/standin_service.h"
#include "support/declared_secrets.h"

namespace {

using namespace qdm_test;
using qdm_standin::BasicAuth;
using qdm_standin::LoopbackProxy;
using qdm_standin::ProxyCredentials;
using qdm_standin::StandinService;

constexpr const char* PASSWORD = "Pw-0f-the-job";
constexpr const char* DOCUMENT = "<?xml version=\"1.0\"?>\n<list><item>1</item></list>\n";

// A final line feed ends the last line and does not start another, and empty text gives no lines,
// so the size of the result is the number of records in the log.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields of one line by key, after checking that the keys come in their
// fixed order.
std::map<std::string, std::string> fields_of(const std::string& line) {
  // The map below sorts its keys and keeps one value for each, so it cannot show a wrong order or
  // a repeated key. The keys are therefore also gathered in a vector as they are met, and that
  // vector is compared with this list.
  static const std::vector<std::string> KEYS = {"time",        "pid",    "command", "type",
                                                "input",       "output", "read",    "sent",
                                                "duration_ms", "status", "error",   "delivery"};
  std::map<std::string, std::string> fields;
  std::vector<std::string> keys;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos) {
      ADD_FAILURE() << "no key in " << field;
      continue;
    }
    keys.push_back(field.substr(0, equals));
    fields[keys.back()] = field.substr(equals + 1);
  }
  EXPECT_EQ(keys, KEYS) << line;
  return fields;
}

// The service is shared by the whole suite, while gtest builds a new fixture object for each test,
// so the directory, the input file and the log path belong to one test alone.
class RunLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new StandinService(false);
    service_->serve_file("/open.xml", DOCUMENT, "application/xml");
    service_->serve_file("/locked.xml", DOCUMENT, "application/xml",
                         BasicAuth{"demo", "Url-S3cret"});
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  // The service outlives a test, so a reply set by an earlier one has to be cleared before the
  // next starts.
  void SetUp() override { service_->reset_reply(); }

  // The words in `before` go ahead of the command name, after the log and service options. The
  // password is a parameter so that a test can pass a reference to one instead.
  RunResult import(const std::string& log, std::vector<std::string> before = {},
                   const std::string& password = PASSWORD, const RunOptions& options = {}) {
    std::vector<std::string> args{"--log-file", log, "--svc-url", service_->base_url()};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(),
                {"import:employee", "-u", "demo", "-p", password, "staffing-xml", xml_});
    return run_qdm(args, options);
  }

  // ASSERT macros need a void function, so a wrong count is only recorded here. With no line at
  // all the map is empty, and the caller's lookups fail as comparisons instead of reading past the
  // end.
  std::map<std::string, std::string> only_line(const std::string& log) {
    const std::vector<std::string> lines = lines_of(read_file(log));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::map<std::string, std::string>{} : fields_of(lines[0]);
  }

  static StandinService* service_;
  DeclaredSecrets secrets_{{PASSWORD, "Url-S3cret"}};
  // Members are initialised in the order of their declaration, and the two below call this one, so
  // it must stay ahead of them.
  TempDir dir_;
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
  std::string log_ = dir_.file("runs.log");
};

StandinService* RunLog::service_ = nullptr;

TEST_F(RunLog, ImportLineNamesTheRunAndItsTransfer) {
  RunOptions options;
  // POSIX TZ counts hours west of UTC as positive, hence the minus sign for an offset logged as
  // +05:30. Fixing the zone makes the expected offset the same on every machine.
  options.env["TZ"] = "QDM-5:30";  // 5 hours 30 minutes east of UTC
  const RunResult run = import(log_, {}, PASSWORD, options);
  ASSERT_EQ(run.status, 0) << run.err;
  // The map is not const because operator[] inserts what it does not find: a missing field reads
  // as an empty string and fails its check.
  std::map<std::string, std::string> fields = only_line(log_);
  EXPECT_TRUE(
      std::regex_match(fields["time"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30)")))
      << fields["time"];
  EXPECT_TRUE(std::regex_match(fields["pid"], std::regex("[1-9][0-9]*"))) << fields["pid"];
  EXPECT_EQ(fields["command"], "import:employee");
  EXPECT_EQ(fields["type"], "staffing-xml");
  EXPECT_EQ(fields["input"], xml_);
  EXPECT_EQ(fields["output"], "-");
  // The envelope carries the file Base64-encoded, and the reply comes back.
  EXPECT_GT(std::stoll(fields["sent"]), 12) << fields["sent"];
  EXPECT_GT(std::stoll(fields["read"]), 0) << fields["read"];
  EXPECT_TRUE(std::regex_match(fields["duration_ms"], std::regex("[0-9]+")));
  EXPECT_EQ(fields["status"], "0");
  EXPECT_EQ(fields["error"], "-");
}

TEST_F(RunLog, FailedImportLineCarriesStatusAndFirstErrorLine) {
  service_->reply_with_status("500", "Invalid data");
  const RunResult run = import(log_);
  ASSERT_EQ(run.status, 2);
  ASSERT_EQ(run.err, "ERROR: Unable to import (500: Invalid data)\n");
  std::map<std::string, std::string> fields = only_line(log_);
  EXPECT_EQ(fields["status"], "2");
  EXPECT_EQ(fields["error"], "Unable to import (500: Invalid data)");
}

TEST_F(RunLog, UnreadableReplyLogsOnlyTheFirstLineOfItsError) {
  service_->reply_with_body(200, "text/html", "<html>Bad gateway</html>");
  const RunResult run = import(log_);
  ASSERT_EQ(run.status, 2);
  // The first and last line feeds differ only if there are at least two. With a single line, the
  // next check could not tell the first line from the whole text.
  ASSERT_NE(run.err.find('\n'), run.err.rfind('\n')) << "expected several lines: " << run.err;
  // 7 is the length of "ERROR: ", which the log leaves out. For "ERROR: Unable\n" the line feed is
  // at 13, so 13 - 7 = 6 characters are taken: "Unable".
  EXPECT_EQ(only_line(log_)["error"], run.err.substr(7, run.err.find('\n') - 7));
}

TEST_F(RunLog, ExportLineNamesTheUrlAndTheOutput) {
  const std::string output = dir_.file("out.xml");
  // The log option follows the command name here, while the import helper puts it in front; both
  // places must work.
  const RunResult run =
      run_qdm({"export", "--log-file", log_, service_->base_url() + "/open.xml", output});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> fields = only_line(log_);
  EXPECT_EQ(fields["command"], "export");
  EXPECT_EQ(fields["type"], "-");
  EXPECT_EQ(fields["input"], service_->base_url() + "/open.xml");
  EXPECT_EQ(fields["output"], output);
  // The document is 50 bytes, and exactly those count as read.
  EXPECT_EQ(fields["read"], std::to_string(std::string(DOCUMENT).size()));
  // A download has no request body, so nothing counts as sent although a request went out.
  EXPECT_EQ(fields["sent"], "0");
  EXPECT_EQ(fields["status"], "0");
}

TEST_F(RunLog, EveryRunAppendsItsOwnLine) {
  ASSERT_EQ(import(log_).status, 0);
  service_->reply_with_status("404", "Not found");
  ASSERT_EQ(import(log_).status, 2);
  const std::vector<std::string> lines = lines_of(read_file(log_));
  // This has to stop the test on a wrong count, because both lines are indexed next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(fields_of(lines[0])["status"], "0");
  EXPECT_EQ(fields_of(lines[1])["status"], "2");
}

TEST_F(RunLog, NewLogIsReadableByTheGroupOnly) {
  QDM_SKIP_ON_WINDOWS("files have no POSIX owner, group or permission bits");
  // The program inherits this mask, which takes away only write permission from group and others.
  // A file created with the usual 0666 would end up as 0644, so 0640 shows that the program itself
  // asks for the tighter mode.
  const mode_t previous = umask(022);
  const RunResult run = import(log_);
  // Restored before any assertion can leave the test, since the mask belongs to the whole test
  // process.
  umask(previous);
  ASSERT_EQ(run.status, 0) << run.err;
  struct stat status {};
  ASSERT_EQ(stat(log_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

struct UnwritableCase {
  const char* name;
  const char* reply_status;  // nullptr: the import is accepted
  int status;
  const char* err_before_warning;
};
const UnwritableCase UNWRITABLE_CASES[] = {
    {"success", nullptr, 0, ""},
    {"failure", "500", 2, "ERROR: Unable to import (500: Invalid data)\n"},
};

TEST_F(RunLog, UnwritableLogIsAWarningAndKeepsTheStatus) {
  // Nothing creates the "missing" directory, so opening the log fails whatever rights the user
  // has.
  const std::string log = dir_.file("missing/runs.log");
  for (const UnwritableCase& c : UNWRITABLE_CASES) {
    if (c.reply_status != nullptr) {
      service_->reply_with_status(c.reply_status, "Invalid data");
    } else {
      // Both cases run inside one test, with no SetUp between them; the reset keeps them
      // independent of their order in the table.
      service_->reset_reply();
    }
    const RunResult run = import(log);
    EXPECT_EQ(run.status, c.status) << c.name;
    // The whole of standard error is compared, so the run's own error must come first and the
    // warning last.
    EXPECT_EQ(run.err, std::string(c.err_before_warning) + "WARNING: Unable to write log file: " +
                           log + " (No such file or directory)\n")
        << c.name;
  }
}

TEST_F(RunLog, NoSecretReachesTheLog) {
  LoopbackProxy proxy(ProxyCredentials{"agent", "Pr0xy-S3cret"});
  RunOptions from_env;
  from_env.env["QDM_JOB_PASSWORD"] = "Env-S3cret";
  // Secrets also appear where the program might echo them: in a failed
  // run's error line and in the type that is logged as given.
  EXPECT_EQ(import(log_, {"--proxy", proxy.address(), "--proxy-auth", "agent:Pr0xy-S3cret"}).status,
            0);
  // The command line holds only the name of the variable; the password itself is in the program's
  // environment.
  EXPECT_EQ(import(log_, {}, "env:QDM_JOB_PASSWORD", from_env).status, 0);
  EXPECT_EQ(run_qdm({"--log-file", log_, "export",
                     "http://demo:Url-S3cret@" + service_->base_url().substr(7) + "/locked.xml",
                     dir_.file("locked.xml")})
                .status,
            0);
  // The password stands where the type belongs. The run ends with status 1 and must still log its
  // line, with that field hidden.
  EXPECT_EQ(run_qdm({"--log-file", log_, "--svc-url", service_->base_url(), "import:employee", "-u",
                     "demo", "-p", PASSWORD, "Pw-0f-the-job", xml_})
                .status,
            1);
  const std::string log = read_file(log_);
  // The count proves that all four runs were logged; otherwise the searches below could pass on an
  // empty log.
  EXPECT_EQ(lines_of(log).size(), 4u) << log;
  for (const char* secret : {PASSWORD, "Env-S3cret", "Pr0xy-S3cret", "Url-S3cret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
}

// A path that holds the password's text names the file the operator looks
// for; a URL holds a secret only where it stands, whole, and one secret inside
// another or one made of a URL's markers is never split into a shown part.
TEST_F(RunLog, SecretsAreHiddenWhereTheyStandAndPathsStayAsGiven) {
  // The directory has the same text as the password used below, so hiding by plain text search
  // would damage the logged path.
  std::filesystem::create_directories(dir_.path() / "hr");
  const std::string input = dir_.write("hr/staffing.xml", "<a>1</a>\n");
  const std::string paths_log = dir_.file("paths.log");
  ASSERT_EQ(run_qdm({"--log-file", paths_log, "--svc-url", service_->base_url(), "import:employee",
                     "-u", "demo", "-p", "hr", "staffing-xml", input})
                .status,
            0);
  EXPECT_EQ(only_line(paths_log)["input"], input);

  // The second secret lies inside the first, so hiding the shorter one first would leave pieces of
  // the longer. The third contains "://" and "@", where a URL would normally be split.
  const DeclaredSecrets secrets({"MySummerCar99", "Summer", "Hunter2://x@Tail"});
  const std::string token_log = dir_.file("token.log");
  const std::string url = service_->base_url() + "/open.xml?token=MySummerCar99";
  const RunResult token =
      run_qdm({"--log-file", token_log, "--proxy-auth", "agent:Summer", "export", "-u", "demo",
               "-v", "-p", "MySummerCar99", url, dir_.file("token.xml")});
  ASSERT_EQ(token.status, 0) << token.err;
  EXPECT_EQ(only_line(token_log)["input"], service_->base_url() + "/open.xml?token=********");

  const std::string markers_log = dir_.file("markers.log");
  const std::string host = service_->base_url().substr(std::strlen("http://"));
  run_qdm({"--log-file", markers_log, "export", "-u", "demo", "-p", "Hunter2://x@Tail",
           "http://demo:Hunter2://x@Tail@" + host + "/open.xml", dir_.file("markers.xml")});
  EXPECT_EQ(only_line(markers_log)["input"], "http://********@" + host + "/open.xml");
}

// The line after the command's page names what is missing or extra; the log
// takes it as the run's error.
TEST_F(RunLog, WrongArgumentCountLogsWhatIsMissingOrExtra) {
  EXPECT_EQ(run_qdm({"--log-file", log_, "export", "-u", "demo", "https://h.invalid/x"}).status, 1);
  EXPECT_EQ(only_line(log_)["error"], "Missing argument: <file>");
  // A second log file is needed because only_line expects exactly one line.
  const std::string extra_log = dir_.file("extra.log");
  EXPECT_EQ(
      run_qdm({"--log-file", extra_log, "import:employee", "staffing-xml", "a", "b", "c"}).status,
      1);
  EXPECT_EQ(only_line(extra_log)["error"], "Extra argument: c");
}

}  // namespace
