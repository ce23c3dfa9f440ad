// Imports through the real binary against the stand-in service.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/standin_service.h"
#include "support/case_name.h"
#include "support/declared_secrets.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::StandinService;

// Used for the runs and for the expected envelopes. The trace test also spells its first six
// characters in hex, so a new value here needs a new hex string there.
constexpr const char* PASSWORD = "S3cr3t-Pw";

// Runs the real program against one plain HTTP service that lives as long as the test suite. A
// test sets up the service's reply, starts the program through import or run_qdm, and then
// compares the exit status, both output streams and the requests the service recorded. The
// parameterized fixtures below derive from this class and share its static pointer; that works
// because test suites run one after another and each creates and deletes its own service.
class Import : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new StandinService(false); }
  static void TearDownTestSuite() {
    delete service_;
    // The next suite that derives from this fixture stores its own service in the same pointer.
    service_ = nullptr;
  }
  void SetUp() override {
    // The service outlives the single test, so a reply set by one test and the requests it left
    // behind must be gone before the next one counts or reads them.
    service_->reset_reply();
    service_->clear_requests();
  }

  // An import of `type` and `file` with the user, password and service given.
  RunResult import(const std::string& type, const std::string& file,
                   std::vector<std::string> extra = {}, const RunOptions& options = {}) {
    // Global options such as --svc-url stand before the command. What is in extra follows the type
    // and the file, so it can hold further options or, as the first plain word, the path of a ZIP
    // file.
    std::vector<std::string> args{
        "--svc-url", service_->base_url(), "import:employee", "-u", "demo", "-p", PASSWORD, type,
        file};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_qdm(args, options);
  }

  // An import of `type` and `file` posted to an address the service redirects
  // with a 307: the File the service decoded from the redirected request.
  std::string file_sent_after_a_redirect(const std::string& type, const std::string& file) {
    // A 307 obliges the client to repeat the method and the body at the new address, so the whole
    // import is sent a second time.
    service_->add_redirect("/old/HttpImport.asmx", "/new/HttpImport.asmx", "route=b", 307);
    const RunResult run = run_qdm({"--svc-url", service_->base_url() + "/old/HttpImport.asmx",
                                   "import:employee", "-u", "demo", "-p", PASSWORD, type, file});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto requests = service_->requests();
    // Googletest's ASSERT macros return without a value and cannot be used in a function that
    // returns a string. The failure is therefore added by hand, and the early return keeps
    // requests[1] from being read when it does not exist.
    if (requests.size() != 2u) {
      ADD_FAILURE() << requests.size() << " requests";
      return {};
    }
    EXPECT_EQ(requests[1].target, "/new/HttpImport.asmx");
    // The first entry is the request that was redirected; the second is the one to judge.
    return requests[1].decoded.at("File");
  }

  static StandinService* service_;
  DeclaredSecrets secrets_{{PASSWORD}};
  TempDir dir_;
  // Needs dir_ to be constructed already, so the order of these members matters.
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
};

StandinService* Import::service_ = nullptr;

// The envelope of a staffing import by the fixture's user, without a ZIP.
ExpectedEnvelope staffing_envelope(const std::string& title, const std::string& file_name,
                                   const std::string& file_base64) {
  // Sets what a staffing import fills in and leaves the other fields at the defaults of
  // ExpectedEnvelope. A caller that sends a ZIP sets the ZIP fields itself. The Base64 text is
  // taken as it stands in the request, including its line break at the end.
  ExpectedEnvelope expected;
  expected.password = PASSWORD;
  expected.title = title;
  expected.import_type = "StaffingXML";
  expected.application_uri = "https://employeeapp-demo.quorvia.com/Public/Import/HTTPInterface";
  expected.file_name = file_name;
  expected.file_base64 = file_base64;
  return expected;
}

TEST_F(Import, SendsTheEnvelopeByteForByteWithAndWithoutZip) {
  // The length is given because the bytes include a zero, where a plain literal would end. The six
  // bytes 50 4B 03 04 00 FF become UEsDBAD/ in Base64.
  const std::string zip = dir_.write("att.zip", std::string("PK\x03\x04\x00\xff", 6));
  for (bool with_zip : {false, true}) {
    // Two runs share one test, so the first one's request is dropped to let the count of one hold
    // for the second as well.
    service_->clear_requests();
    std::vector<std::string> extra;
    if (with_zip) extra.push_back(zip);
    const RunResult run = import("staffing-xml", xml_, extra);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The nine bytes of the file give twelve Base64 characters without padding, followed by a line
    // break.
    ExpectedEnvelope expected = staffing_envelope("staff.xml", "staff.xml", "PGE+MTwvYT4K\n");
    expected.with_zip = with_zip;
    expected.zip_name = "att.zip";
    expected.zip_base64 = "UEsDBAD/\n";
    // Compares the raw body and not the decoded values, so a change in white space, element order
    // or line breaks fails here.
    EXPECT_EQ(requests[0].body, expected.text());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/quorvia.WebImport.Stable/HttpImport.asmx");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/soap+xml; charset=utf-8");
    EXPECT_EQ(requests[0].header("User-Agent"), "quorvia-data-manager/1.20.0-20251213");
    EXPECT_EQ(requests[0].header("Referer"),
              service_->base_url() + "/quorvia.WebImport.Stable/HttpImport.asmx");
    // SOAPAction is a header of SOAP 1.1. The content type application/soap+xml is that of SOAP
    // 1.2, which does without it.
    EXPECT_FALSE(requests[0].header("SOAPAction").has_value());
  }
}

// A CSV file large enough to be converted in two halves at once: the service
// receives the XML of every row, in order, as one text.
TEST_F(Import, ALargeCsvFileArrivesAsTheXmlOfAllItsRows) {
  // Makes the rows long, so that a few ten thousand of them reach the size wanted.
  const std::string filler(90, 'x');
  std::string csv = "Id;Name\n";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Import xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "<Category Name=\"Personen-Stellen-Import\">\n";
  // Builds the CSV and the XML expected from it side by side until the CSV holds at least 5 MiB,
  // which takes about 51,600 rows. The row number stands in both fields, so a row that is lost,
  // doubled or out of place changes the text.
  for (int row = 0; csv.size() < (5u << 20); ++row) {
    const std::string id = std::to_string(row);
    csv += id + ";" + filler + id + "\n";
    xml += "<Record>\n<Field FieldName=\"Id\"><String>" + id +
           "</String></Field>\n<Field FieldName=\"Name\"><String>" + filler + id +
           "</String></Field>\n</Record>\n";
  }
  xml += "</Category>\n</Import>\n";
  const RunResult run = import("staffing-csv", dir_.write("staff.csv", csv));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The title keeps the name of the input, staff.csv, while the file name in the envelope ends in
  // .xml, because XML is what is sent.
  const ExpectedEnvelope expected = staffing_envelope(
      "staff.csv", "staff.xml", base64_encode(xml.data(), static_cast<int64_t>(xml.size())));
  // A plain comparison inside EXPECT_TRUE, since EXPECT_EQ would print both texts, megabytes long,
  // on a failure. The two sizes are the hint instead.
  EXPECT_TRUE(requests[0].body == expected.text())
      << "the request differs from the envelope of the rows' XML; sizes " << requests[0].body.size()
      << " and " << expected.text().size();
}

TEST_F(Import, ByteOrderMarksAreStrippedAndAnnouncedInEveryRun) {
  const std::string marked = dir_.write("marked.xml", "\xef\xbb\xbf<a>1</a>");
  const RunResult run = import("staffing-xml", marked);
  ASSERT_EQ(run.status, 0) << run.err;
  // The run has neither -v nor --dump, yet the line appears. Comparing the whole of stderr also
  // shows that nothing else is reported.
  EXPECT_EQ(run.err, "=== Info: Stripping bom marker: UTF-8\n");
  EXPECT_EQ(service_->requests().at(0).decoded.at("File"), "<a>1</a>");
}

// The bytes are a std::string with a given length because UTF-16 text of this kind is full of zero
// bytes. The source is the character set named on the command line.
struct MarkedFileCase {
  const char* name;
  std::string bytes;
  const char* source;
};
// Each input is a mark of two bytes and the eight characters of <a>Ä</a> at two bytes each, 18 in
// all. None of the names given as source says which byte comes first, so the mark is the one place
// where the order can be learnt, although it is stripped before the conversion.
const MarkedFileCase MARKED_FILE_CASES[] = {
    {"be.xml", std::string("\xFE\xFF\0<\0a\0>\0\xC4\0<\0/\0a\0>", 18), "UTF-16"},
    {"le.xml", std::string("\xFF\xFE<\0a\0>\0\xC4\0<\0/\0a\0>\0", 18), "utf-16"},
    {"ucs2.xml", std::string("\xFE\xFF\0<\0a\0>\0\xC4\0<\0/\0a\0>", 18), "UCS-2"},
};

class ImportMarkedFile : public Import, public testing::WithParamInterface<MarkedFileCase> {};

TEST_P(ImportMarkedFile, StrippedUtf16MarkDecidesTheByteOrderOfTheConversion) {
  const MarkedFileCase& c = GetParam();
  const RunResult run =
      import("staffing-xml", dir_.write(c.name, c.bytes), {"--charset-conv", c.source, "UTF-8"});
  ASSERT_EQ(run.status, 0) << run.err;
  // C3 84 is Ä in UTF-8. Read in the wrong order, the pair 00 C4 would be the character C400 and
  // the tags would be lost as well.
  EXPECT_EQ(service_->requests().at(0).decoded.at("File"), "<a>\xC3\x84</a>") << c.name;
}

// The file names contain dots, which Googletest does not take in test names, so they go through
// case_name.
INSTANTIATE_TEST_SUITE_P(Cases, ImportMarkedFile, testing::ValuesIn(MARKED_FILE_CASES),
                         [](const auto& info) { return case_name({info.param.name}); });

// Each conversion alone, on a run without a dump, changes what the service
// receives: a stage that applies always has the whole file read for it.
struct SingleStageCase {
  const char* name;
  const char* type;
  const char* file_name;
  std::string bytes;
  // The word STYLESHEET stands for the path of a stylesheet that the test writes itself.
  std::vector<std::string> options;
  std::string received;
};

class ImportSingleStage : public Import, public testing::WithParamInterface<SingleStageCase> {};

TEST_P(ImportSingleStage, ReachesTheService) {
  const SingleStageCase& c = GetParam();
  // The parameter is constant and shared, so the placeholder is replaced in a copy.
  std::vector<std::string> options = c.options;
  for (std::string& option : options) {
    // The table is built before any test has a folder, so it cannot hold the real path. The
    // stylesheet wraps the input's element a in b and leaves out the XML declaration, so the
    // converted text begins directly with <b>.
    if (option == "STYLESHEET") {
      option = dir_.write("wrap.xsl",
                          "<xsl:stylesheet version=\"1.0\" "
                          "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                          "<xsl:output omit-xml-declaration=\"yes\"/>"
                          "<xsl:template match=\"/\"><b><xsl:copy-of select=\"a\"/></b>"
                          "</xsl:template></xsl:stylesheet>");
    }
  }
  const RunResult run = import(c.type, dir_.write(c.file_name, c.bytes), options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(service_->requests().size(), 1u);
  EXPECT_EQ(service_->requests().at(0).decoded.at("File"), c.received) << c.name;
}

// The first two cases differ in what they touch. The fix rewrites the encoding named in the XML
// declaration and leaves the rest as it was, while the conversion changes the bytes themselves: C4
// in ISO-8859-1 becomes C3 84 in UTF-8.
const SingleStageCase SINGLE_STAGE_CASES[] = {
    {"charset_fix",
     "staffing-xml",
     "fix.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>1</a>\n",
     {"--charset-fix", "ISO-8859-15"},
     "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<a>1</a>\n"},
    {"charset_conv",
     "staffing-xml",
     "latin.xml",
     "<a>\xC4</a>",
     {"--charset-conv", "ISO-8859-1", "UTF-8"},
     "<a>\xC3\x84</a>"},
    {"stylesheet",
     "staffing-xml",
     "wrap.xml",
     "<a>1</a>\n",
     {"--xml-conv", "STYLESHEET"},
     "<b><a>1</a></b>\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImportSingleStage, testing::ValuesIn(SINGLE_STAGE_CASES),
                         [](const auto& info) { return case_name({info.param.name}); });

// Here -S decides the folder in the request's path, and -s puts its value into the host name of
// ApplicationUri: employeeapp-demo becomes employeeapp-demo.eu2.
TEST_F(Import, OptionsFillTheirElements) {
  const RunResult run =
      import("staffing-xml", xml_,
             {"-t", "Title & more", "-c", "Nightly", "--status-mail", "-s", "eu2", "-S", "beta"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/quorvia.WebImport.Beta/HttpImport.asmx");
  // The decoded values keep their XML escapes, so the ampersand of the title is seen here as it
  // was sent.
  EXPECT_EQ(requests[0].decoded.at("Title"), "Title &amp; more");
  EXPECT_EQ(requests[0].decoded.at("Comments"), "Nightly");
  EXPECT_EQ(requests[0].decoded.at("SendStatusMail"), "true");
  EXPECT_EQ(requests[0].decoded.at("ApplicationUri"),
            "https://employeeapp-demo.eu2.quorvia.com/Public/Import/HTTPInterface");
}

// The first two fields are what the service puts into its reply, the last two what the program
// must make of them.
struct ReplyCase {
  const char* status_code;
  const char* message;
  int expected_status;
  const char* expected_err;
};
// The code is judged as text. 2000 begins with 200 and passes, while 404200, which merely ends in
// 200, is a failure. The message is shown for 500 but left out for 404 and 404200.
const ReplyCase REPLY_CASES[] = {
    {"200", "fine", 0, ""},
    {"2000", "odd but accepted", 0, ""},
    {"500", "Invalid data", 2, "ERROR: Unable to import (500: Invalid data)\n"},
    {"404", "Not found", 2, "ERROR: Unable to import (404)\n"},
    {"404200", "both", 2, "ERROR: Unable to import (404200)\n"},
};

class ImportReply : public Import, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ImportReply, OutcomeDecidesStatusAndMessage) {
  const ReplyCase& c = GetParam();
  service_->reply_with_status(c.status_code, c.message);
  // With -v a success prints a line, so stdout tells the two outcomes apart too: the line for an
  // accepted import, nothing for a refused one.
  const RunResult run = import("staffing-xml", xml_, {"-v"});
  EXPECT_EQ(run.status, c.expected_status) << c.status_code;
  EXPECT_EQ(run.err, c.expected_err) << c.status_code;
  EXPECT_EQ(run.out, c.expected_status == 0 ? "File imported.\n" : "") << c.status_code;
}

// The status codes in the table differ from each other, so they are enough to keep the test names
// unique.
INSTANTIATE_TEST_SUITE_P(Cases, ImportReply, testing::ValuesIn(REPLY_CASES), [](const auto& info) {
  return case_name({"status", info.param.status_code});
});

TEST_F(Import, PrefixedStatusElementIsFoundAsText) {
  // The prefix a: is not declared anywhere in this body, so a parser that knows namespaces would
  // object to it. The HTTP status is 200, and the failure comes from the element alone.
  service_->reply_with_body(200, "application/soap+xml",
                            "<r><a:StatusCode>500</a:StatusCode><a:ResultMessage>Bad row 3"
                            "</a:ResultMessage></r>");
  const RunResult run = import("staffing-xml", xml_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ERROR: Unable to import (500: Bad row 3)\n");
}

TEST_F(Import, UnreadableRepliesAreReportedEncryptedAndCanBeRevealed) {
  // Three ways to lack an outcome: a page without a status element, an empty body, and a status
  // without a message. The last one shows that a 200 without its ResultMessage is not taken as
  // success.
  const std::string bodies[] = {
      "<html><body>Gateway error</body></html>",
      "",
      "<r><StatusCode>200</StatusCode></r>",
  };
  for (const std::string& body : bodies) {
    service_->reply_with_body(200, "text/html", body);
    const RunResult run = import("staffing-xml", xml_);
    EXPECT_EQ(run.status, 2);
    const std::string prefix = "ERROR: Unable to import: Internal error\n\n";
    // ASSERT, because the next line cuts the report off behind this prefix and would throw on a
    // shorter text.
    ASSERT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
    const std::string report = run.err.substr(prefix.size());
    // The report is made of Base64 lines of at most 64 characters and closes with an empty line.
    EXPECT_TRUE(std::regex_match(report, std::regex("([A-Za-z0-9+/=]{1,64}\n)+\n"))) << report;
    // The reply must not be readable in the report itself; the payload tool turns it back into
    // text.
    EXPECT_EQ(report.find("Gateway"), std::string::npos);
    RunOptions options;
    options.stdin_data = report;
    const RunResult revealed = run_payload_tool({"reveal"}, options);
    EXPECT_EQ(revealed.status, 0) << revealed.err;
    // Compares the start of the output and leaves open what the tool prints after the body.
    EXPECT_EQ(revealed.out.substr(0, body.size()), body);
  }
}

// A gateway that refuses the login answers with a page of its own: the report
// stays as it is and a line after it says what to check.
TEST_F(Import, RefusedLoginAtTheGatewayNamesWhatToCheck) {
  // 502 is the counterexample: a gateway failure that has nothing to do with the login and must
  // not bring up the hint.
  for (const int code : {401, 403, 502}) {
    service_->reply_with_body(code, "text/html", "<html>No</html>");
    const RunResult run = import("staffing-xml", xml_);
    EXPECT_EQ(run.status, 2);
    const std::string hint =
        "\n  The server refused the login: check the user name (-u) and where the password comes "
        "from (-p, env:, file: or cred:)\n";
    const bool names_login = code != 502;
    // The hint ends in a line break that the final .* has to take in. In the default ECMAScript
    // grammar a dot stops at line breaks; in the extended grammar it does not.
    EXPECT_TRUE(std::regex_match(run.err, std::regex("ERROR: Unable to import: Internal "
                                                     "error\n\n([A-Za-z0-9+/=]{1,64}\n)+\n.*",
                                                     std::regex::extended)))
        << run.err;
    // One check for both directions: the hint must be there for 401 and 403 and missing for 502.
    // The size is tested first because the subtraction is unsigned and would wrap around for a
    // short text.
    EXPECT_EQ(run.err.size() > hint.size() &&
                  run.err.compare(run.err.size() - hint.size(), hint.size(), hint) == 0,
              names_login)
        << code << run.err;
  }
}

TEST_F(Import, BrokenConnectionIsATransferFailure) {
  service_->reply_with_broken_connection();
  // With -D the file would be deleted after an accepted import. A failed transfer has to leave it
  // in place.
  const RunResult run = import("staffing-xml", xml_, {"-D"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("ERROR: Unable to import: ", 0), 0u) << run.err;
  EXPECT_TRUE(fs::exists(xml_));
}

// The suffix is appended to the service's address, and the target is the path the service then
// sees.
struct ServiceUrlCase {
  std::string suffix;
  std::vector<std::string> extra;
  std::string expected_target;
};
const ServiceUrlCase SERVICE_URL_CASES[] = {
    {"///", {}, "/quorvia.WebImport.Stable/HttpImport.asmx"},
    {"/base/", {"-S", "beta"}, "/base/quorvia.WebImport.Beta/HttpImport.asmx"},
    {"/own/HttpImport.asmx", {"-S", "beta", "-s", "eu2"}, "/own/HttpImport.asmx"},
};

class ImportServiceUrl : public Import, public testing::WithParamInterface<ServiceUrlCase> {};

TEST_P(ImportServiceUrl, RulesDecideTheTarget) {
  const ServiceUrlCase& c = GetParam();
  std::vector<std::string> args{"--svc-url",
                                service_->base_url() + c.suffix,
                                "import:employee",
                                "-u",
                                "demo",
                                "-p",
                                PASSWORD,
                                "staffing-xml",
                                xml_};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const RunResult run = run_qdm(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, c.expected_target);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportServiceUrl, testing::ValuesIn(SERVICE_URL_CASES),
                         [](const auto& info) {
                           // The index keeps the names apart, since a suffix such as /// has no
                           // letter or digit to make a name from.
                           return case_name(info.index, {info.param.suffix});
                         });

TEST_F(Import, AppUrlReplacesUserNameAndApplicationUri) {
  // There is no -u here: the run would otherwise stop and ask for the username. The address given
  // is sent as ApplicationUri without change.
  const RunResult run =
      run_qdm({"--app-url", "https://app.test/x", "--svc-url", service_->base_url(),
               "import:recruiting", "-p", PASSWORD, "users-xml", xml_});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].decoded.at("ApplicationUri"), "https://app.test/x");
  EXPECT_EQ(requests[0].decoded.at("ImportType"), "UsersXML");
}

// The value is what follows -p, and expected is the password that must arrive in
// AuthenticationKey.
struct PasswordSourceCase {
  std::string value;  // "file:" alone: the file written by the test
  std::string expected;
};
// A variable that is set but empty is a valid source and gives an empty password. The last case
// has no known prefix and is taken literally.
const PasswordSourceCase PASSWORD_SOURCE_CASES[] = {{"env:QDM_TEST_PW", "from-env"},
                                                    {"env:QDM_TEST_EMPTY", ""},
                                                    {"file:", "from-file"},
                                                    {"plain", "plain"}};

class ImportPasswordSource : public Import,
                             public testing::WithParamInterface<PasswordSourceCase> {};

TEST_P(ImportPasswordSource, ReachesTheRequest) {
  const PasswordSourceCase& c = GetParam();
  std::string value = c.value;
  // The path is known only while the test runs, so it is appended here. The file has a Windows
  // line ending and a second line; the password is its first line without the ending.
  if (value == "file:") value += dir_.write("pw.txt", "from-file\r\nsecond line\n");
  RunOptions options;
  options.env["QDM_TEST_PW"] = "from-env";
  options.env["QDM_TEST_EMPTY"] = "";
  const RunResult run = run_qdm({"--svc-url", service_->base_url(), "import:employee", "-u", "demo",
                                 "-p", value, "staffing-xml", xml_},
                                options);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(service_->requests().size(), 1u);
  // Checks what the service received, so the source was resolved before the request was made and
  // not sent as written.
  EXPECT_EQ(service_->requests()[0].decoded.at("AuthenticationKey"), c.expected) << value;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportPasswordSource, testing::ValuesIn(PASSWORD_SOURCE_CASES),
                         [](const auto& info) { return case_name({info.param.value}); });

// The password of the service URL looks like a header the trace masks; the
// redirect's Location repeats it, and libcurl names that URL in an info line.
TEST_F(Import, DumpShowsNoServiceUrlCredentials) {
  const std::string host = "127.0.0.1:" + std::to_string(service_->port());
  // These 26 characters are expected as 26 asterisks: in a URL the mask is as long as the user
  // information it covers.
  const std::string user_information = "bob:S3CRET[authorization:x";
  // The redirect target is a full URL with the same credentials, so that they also turn up in what
  // libcurl reports about the redirect.
  service_->add_redirect("/hop/HttpImport.asmx",
                         "http://" + user_information + "@" + host + "/in/HttpImport.asmx", "a=1",
                         307);
  const std::string address = host + "/hop/HttpImport.asmx";
  const RunResult run =
      run_qdm({"--svc-url", "http://" + user_information + "@" + address, "import:employee", "-u",
               "demo", "-p", PASSWORD, "staffing-xml", xml_, "--dump"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string masked = "http://" + std::string(user_information.size(), '*') + "@" + address;
  EXPECT_NE(run.err.find("=== Info: Soap Request (" + masked + ")\n"), std::string::npos);
  // Makes sure that the line about the redirect is in the trace. Without this, the next check
  // could pass because the line was missing.
  EXPECT_NE(run.err.find("=== Info: Issue another request to this URL: '"), std::string::npos);
  EXPECT_EQ(run.err.find("S3CRET"), std::string::npos) << run.err;
  // The last request went to the redirect's target, so hiding the credentials in the output did
  // not change the address used.
  EXPECT_EQ(service_->requests().back().target, "/in/HttpImport.asmx");
}

// A password that ends a URL's authority the standard way ('/', '#', '?', a
// blank) or holds an '@': the dump's line names the rest of the URL only.
class ImportServiceUrlPassword : public Import, public testing::WithParamInterface<const char*> {};

TEST_P(ImportServiceUrlPassword, IsHiddenInTheDumpOfTheRequest) {
  // The parameter stands in the middle of the password. With a slash it is Pa/ss-S3CRET.
  const std::string password = std::string("Pa") + GetParam() + "ss-S3CRET";
  // The tail is declared on its own as well: it is what would remain if the URL were cut at the
  // character in the middle.
  const DeclaredSecrets secrets({password, "ss-S3CRET"});
  const std::string address = "127.0.0.1:" + std::to_string(service_->port()) + "/x";
  const RunResult run =
      run_qdm({"--svc-url", "http://bob:" + password + "@" + address, "--app-url",
               "https://ann:" + password + "@app.example/x", "import:employee", "-u", "demo", "-p",
               PASSWORD, "staffing-xml", xml_, "--dump-exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Four more than the password for "bob:". For the password with a slash, 12 characters long,
  // that makes 16 asterisks.
  const std::string masked = std::string(4 + password.size(), '*');
  EXPECT_NE(run.err.find("=== Info: Soap Request (http://" + masked + "@" + address +
                         "/quorvia.WebImport.Stable/HttpImport.asmx)\n"),
            std::string::npos)
      << run.err;
}

// Two of the values contain an @ themselves, so the user information ends at the last @ and not at
// the first. The value ://x@ also imitates the beginning of a second URL. The names use the index
// because most of the values are punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, ImportServiceUrlPassword,
                         testing::Values("/", "#", "?", " ", "@", "://x@"),
                         [](const auto& info) { return case_name(info.index, {info.param}); });

TEST_F(Import, DumpAndTraceNeverShowThePassword) {
  const RunResult run = import("staffing-xml", xml_, {"--dump"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find(PASSWORD), std::string::npos);
  // The trace shows data as hex columns next to the characters, so a password hidden in the text
  // could still be read from its bytes.
  EXPECT_EQ(run.err.find("53 33 63 72 33 74"), std::string::npos);  // "S3cr3t" in hex
  const std::string url = service_->base_url() + "/quorvia.WebImport.Stable/HttpImport.asmx";
  EXPECT_NE(run.err.find("=== Info: Soap Request (" + url + ")\n>>> Data ("), std::string::npos);
  // In the envelope the mask has eight asterisks, although the password has nine characters, so it
  // does not give the length away.
  EXPECT_NE(run.err.find("<AuthenticationKey>********</AuthenticationKey>"), std::string::npos);
  EXPECT_NE(run.err.find(">>> Send header ("), std::string::npos);
  EXPECT_NE(run.err.find("<<< Received data ("), std::string::npos);
  // The first row of a hex block: the offset 0000 and 32 bytes.
  EXPECT_TRUE(std::regex_search(run.err, std::regex("\n0000: ([0-9a-f]{2} ){32}")));
  // The masking concerns the output alone; the service still gets the real password.
  EXPECT_EQ(service_->requests().at(0).decoded.at("AuthenticationKey"), PASSWORD);
}

// The text of the first element named `name` in the body, as an XML parser
// reads it; nullopt when the body is not well-formed or has no such element.
std::optional<std::string> parsed_element(const std::string& body, const char* name) {
  // The owners are declared in the order document, context, result and therefore freed in the
  // opposite order, as the later ones refer to the earlier. NONET keeps the parser off the
  // network, and the other two flags keep its messages out of the test output.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!doc) return std::nullopt;
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
      xmlXPathNewContext(doc.get()), &xmlXPathFreeContext);
  // local-name() ignores the namespace, so the path works for the SOAP elements and for those of
  // the import alike. string() takes the first match in document order.
  const std::string path = std::string("string(//*[local-name()='") + name + "'])";
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> text(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context.get()),
      &xmlXPathFreeObject);
  if (!text || text->stringval == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text->stringval));
}

TEST_F(Import, ValuesWithXmlMarkupKeepTheRequestWellFormed) {
  // Windows file names cannot hold '<' or '>'.
  const std::string name = program_under_test().windows ? "R&D '2'.xml" : "R&D <2>.xml";
  const std::string file = dir_.write(name, "<a>1</a>\n");
  // Holds an ampersand, both angle brackets and a quotation mark. The checks below go through a
  // real XML parser, so they hold whichever way the program escapes these.
  const std::string password = "p&w<d>\"";
  const RunResult run = run_qdm({"--svc-url", service_->base_url(), "import:employee", "-p",
                                 password, "--app-url", "https://app.test/x?a=1&b=2", "-t", "R&D",
                                 "-c", "already &amp; &#60;escaped&#x3E;", "staffing-xml", file});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(service_->requests().size(), 1u);
  const std::string body = service_->requests()[0].body;
  EXPECT_EQ(parsed_element(body, "AuthenticationKey"), password) << body;
  EXPECT_EQ(parsed_element(body, "Title"), "R&D");
  EXPECT_EQ(parsed_element(body, "Comments"), "already & <escaped>");
  EXPECT_EQ(parsed_element(body, "ApplicationUri"), "https://app.test/x?a=1&b=2");
  EXPECT_EQ(parsed_element(body, "Filename"), name);
  // Entities that are already in the comment are left as they were typed and not escaped a second
  // time. The raw text is checked because the parsed value would be the same if &#60; had been
  // rewritten as &lt;.
  EXPECT_NE(body.find("<Comments>already &amp; &#60;escaped&#x3E;</Comments>"), std::string::npos);

  // The dump masks the password as written, entities and all.
  const RunResult dump = run_qdm({"--svc-url", service_->base_url(), "import:employee", "-p",
                                  password, "-u", "demo", "staffing-xml", file, "--dump-exit"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  // The password contains markup, yet the whole element content is replaced and nothing of it is
  // left behind the mask.
  EXPECT_NE(dump.err.find("<AuthenticationKey>********</AuthenticationKey>\n"), std::string::npos)
      << dump.err;
}

TEST_F(Import, EntitiesInTheDataNeverBringLocalFilesIntoTheImport) {
  const std::string secret = dir_.write("secret.txt", "TOP-SECRET-LINE");
  // The document declares an external entity that points to a file of the test and uses it in its
  // content.
  const std::string data = dir_.write("staff.xml", "<!DOCTYPE a [<!ENTITY leak SYSTEM \"file://" +
                                                       secret + "\">]>\n<a>&leak;</a>\n");
  // Takes the element once as a copy and once as its text value, so the content of the entity
  // would show up in the result by either way.
  const std::string stylesheet = dir_.write(
      "copy.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><b><xsl:copy-of select=\"a\"/><xsl:value-of select=\"a\"/></b>"
      "</xsl:template></xsl:stylesheet>");
  const RunResult run = import("staffing-xml", data, {"--xml-conv", stylesheet, "--dump"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The dump prints the data at several stages, so this check covers what the run shows as well as
  // what it sends.
  EXPECT_EQ(run.err.find("TOP-SECRET"), std::string::npos) << run.err;
  const std::string sent = service_->requests().at(0).decoded.at("File");
  // Proves that the conversion ran. Without it, an empty result would pass the check that follows.
  EXPECT_NE(sent.find("<b><a>"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("TOP-SECRET"), std::string::npos) << sent;
}

// The EXSLT modules (here str:, set: and dyn:) are there as in xsltproc.
TEST_F(Import, StylesheetWithExsltFunctionsConvertsTheData) {
  const std::string exslt = std::string(QDM_TEST_DATA_DIR) + "/xslt/exslt/";
  const std::string data = dir_.write("staff.xml", read_file(exslt + "staff.xml"));
  // One stylesheet for each of three modules, with a piece of output that shows that its functions
  // were evaluated.
  const std::pair<const char*, const char*> cases[] = {
      {"strings.xsl", "<tag>lead</tag><tag>remote</tag>"},
      {"sets.xsl", "not in HR: p2 p4\n"},
      {"dynamic.xsl", "<dynamic count=\"2\"><match id=\"p1\"/><match id=\"p3\"/>"}};
  for (const auto& [stylesheet, evidence] : cases) {
    // The three imports go to the same service, and the count of one below is meant for each of
    // them.
    service_->clear_requests();
    const RunResult run = import("staffing-xml", data, {"--xml-conv", exslt + stylesheet});
    ASSERT_EQ(run.status, 0) << stylesheet << ": " << run.err;
    const auto requests = service_->requests();
    ASSERT_EQ(requests.size(), 1u) << stylesheet;
    EXPECT_NE(requests[0].decoded.at("File").find(evidence), std::string::npos) << stylesheet;
  }
}

TEST_F(Import, StylesheetThatWritesAFileEndsTheRunBeforeWriting) {
  // The folder does not exist beforehand, so the check below can tell that not even the folder was
  // created.
  const std::string target = dir_.file("written/out.xml");
  const std::string stylesheet = dir_.write(
      "writer.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:saxon=\"http://icl.com/saxon\" extension-element-prefixes=\"saxon\">"
      "<xsl:template match=\"/\"><b/><saxon:output href=\"" +
          target + "\"><x/></saxon:output></xsl:template></xsl:stylesheet>");
  const RunResult run = import("staffing-xml", xml_, {"--xml-conv", stylesheet, "--dump-exit"});
  // Status 1, not the 2 of a failed transfer: the run ended before there was a request.
  EXPECT_EQ(run.status, 1);
  // Compares the end of stderr because --dump-exit prints the earlier stages ahead of the error.
  EXPECT_TRUE(run.err.ends_with("ERROR: Unable to apply stylesheet\n")) << run.err;
  EXPECT_FALSE(fs::exists(dir_.file("written")));
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(Import, DumpExitShowsEveryStageInOrderAndSendsNothing) {
  // The text has 17 bytes, with ü as the single byte FC. In UTF-8 it takes two, which gives the 18
  // bytes expected after the conversion. The extension in capitals is there to show that it too is
  // replaced by .xml in the envelope.
  const std::string csv = dir_.write("Staff.CSV", "Id;Name\n1;M\xfcller\n");
  const std::string stylesheet = dir_.write(
      "wrap.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"xml\" encoding=\"UTF-8\"/>"
      "<xsl:template match=\"/\"><Wrapped><xsl:copy-of select=\"*\"/></Wrapped></xsl:template>"
      "</xsl:stylesheet>");
  const RunResult run = import("staffing-csv", csv,
                               {"--charset-conv", "ISO-8859-1", "UTF-8", "--xml-conv", stylesheet,
                                "--charset-fix", "ISO-8859-15", "--dump-exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(service_->requests().empty());
  // The order is that of the stages: read, character set conversion, CSV to XML, stylesheet,
  // character set fix, envelope. The data printed by one stage is the input of the next.
  const std::vector<std::string> in_order = {
      "=== Info: Read file " + csv + "\n>>> Data (17 bytes)\nId;Name\n1;M\xfcller\n\n",
      "=== Info: Converting character set from ISO-8859-1 to UTF-8\n"
      ">>> Data before conversion (17 bytes)\n",
      ">>> Data after conversion (18 bytes)\nId;Name\n1;M\xc3\xbcller\n\n",
      "=== Info: Converting csv to xml\n>>> Data before conversion (18 bytes)\n",
      ">>> Data after conversion (",
      "<Field FieldName=\"Name\"><String>M\xc3\xbcller</String></Field>",
      "=== Info: Converting xml using stylesheet " + stylesheet + "\n",
      "<Wrapped><Import",
      "=== Info: Fixing character set to ISO-8859-15\n>>> Data before fixing (",
      ">>> Data after fixing (",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<Wrapped>",
      "=== Info: Soap Request (",
      "<Filename>Staff.xml</Filename>",
  };
  size_t position = 0;
  for (const std::string& piece : in_order) {
    const size_t found = run.err.find(piece, position);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << run.err;
    // The search continues behind the last match. That is why the same heading can stand in the
    // list more than once and must be found in a different block every time.
    position = found + piece.size();
  }
}

TEST_F(Import, FileActionsRunAfterAcceptanceOnly) {
  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  // %Y becomes the year, and %%f stands for the name of the input file, so the copy is named with
  // four digits, an underscore and staff.xml.
  RunResult run = import("staffing-xml", xml_, {"-M", archive.string(), "-R", "%Y_%%f", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(xml_));
  // Lists the folder instead of computing the expected name, so the test does not depend on the
  // year in which it runs.
  std::vector<fs::path> archived{fs::directory_iterator(archive), fs::directory_iterator()};
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_TRUE(std::regex_match(archived[0].filename().string(), std::regex("\\d{4}_staff\\.xml")));
  // The program joins the folder and the name with its platform's separator.
  const std::string target = archive.string() + (program_under_test().windows ? "\\" : "/") +
                             archived[0].filename().string();
  // A move is reported as two steps, the copy and then the deletion of the input.
  EXPECT_EQ(run.out, "File imported.\nCopyied file " + xml_ + " to " + target + "\nDeleted file " +
                         xml_ + "\n");

  const std::string again = dir_.write("staff.xml", "<b/>");
  // The refusal comes in the reply's status element. The file must survive it even though -D asks
  // for its deletion.
  service_->reply_with_status("500", "refused");
  run = import("staffing-xml", again, {"-D"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(fs::exists(again));
}

// A copy whose target cannot change its name before the import ends is
// refused before anything is sent, so that the input is not left where the
// next run sends it again.
struct BoundToFailCase {
  const char* name;
  std::vector<std::string> options;  // "ARCHIVE" and "INBOX" stand for the folders
  const char* existing;              // the file already in the archive
  const char* reason;
};
// In the first three cases the name is fixed as soon as the run starts: the input's own name, a
// constant, or a constant with the input's name in it. The last case shows that --force does not
// help when source and target are one file.
const BoundToFailCase BOUND_TO_FAIL_CASES[] = {
    {"move", {"-M", "ARCHIVE"}, "staff.xml", "File already exists"},
    {"copy_under_a_fixed_name",
     {"-C", "ARCHIVE", "-R", "done.xml"},
     "done.xml",
     "File already exists"},
    {"copy_under_the_input_name",
     {"-C", "ARCHIVE", "-R", "old_%%f"},
     "old_staff.xml",
     "File already exists"},
    {"move_onto_itself", {"-M", "INBOX", "--force"}, "", "Source and target are the same file"},
};

class ImportBoundToFail : public Import, public testing::WithParamInterface<BoundToFailCase> {};

TEST_P(ImportBoundToFail, IsRefusedBeforeSending) {
  const BoundToFailCase& c = GetParam();
  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  // An empty name means that the archive stays empty.
  if (*c.existing != '\0') write_file((archive / c.existing).string(), "old");
  std::vector<std::string> options = c.options;
  std::string folder;
  for (std::string& option : options) {
    // The folder put in place of the word is also remembered, since the expected message names it.
    if (option == "ARCHIVE") option = folder = archive.string();
    if (option == "INBOX") option = folder = dir_.path().string();
  }
  // Without a file in the archive the clash is with the input itself, so its own name appears in
  // the message.
  const std::string name = *c.existing != '\0' ? c.existing : "staff.xml";
  const RunResult run = import("staffing-xml", xml_, options);
  // Status 3 stands for a failed file action, as opposed to 1 for local input errors and 2 for the
  // transfer.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to copy/move file " + folder +
                         (program_under_test().windows ? "\\" : "/") + name + " (" + c.reason +
                         ")\n");
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(read_file(xml_), "<a>1</a>\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportBoundToFail, testing::ValuesIn(BOUND_TO_FAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file larger than one read of the sender, so the fault hits after the
// request has started.
std::string file_of_several_reads() {
  std::string text;
  // The shift binds tighter than the comparison, so the limit is 3 MiB. The numbered rows make a
  // missing or repeated stretch visible.
  for (int line = 0; text.size() < 3u << 20; ++line)
    text += "<row n=\"" + std::to_string(line) + "\"/>\n";
  return text;
}

// What happens to the input at the first read after the request has started
// (made by the preloaded fault shim), and how the run ends.
struct SendingInputChange {
  const char* name;
  std::map<std::string, std::optional<std::string>> fault;  // none: no shim
  int status;
  const char* reason;  // in parentheses, or after the colon of a read error
};
// A failed read or a shortened file breaks off the request. A file that grew or was replaced still
// has its original text delivered whole; what fails then is the move or the deletion. Error number
// 5 is EIO on Linux, whose text is the reason given.
const SendingInputChange SENDING_INPUT_CHANGES[] = {
    {"failed read", {{"QDM_FAULT_ERRNO", "5"}}, 1, "Input/output error"},
    {"file cut short", {{"QDM_FAULT_TRUNCATE", "100"}}, 1, "File changed while it was read"},
    {"file grown", {{"QDM_FAULT_APPEND", "42"}}, 3, "File changed while it was imported"},
    {"file replaced", {{"QDM_FAULT_REPLACE", "<x></x>"}}, 3, "File changed while it was imported"},
    {"unchanged", {}, 0, ""},
};

struct InputAction {
  const char* name;
  bool move;
};
// The option behind each case is -M with the archive folder for the move, and -D for the deletion.
const InputAction INPUT_ACTIONS[] = {{"move", true}, {"delete", false}};

class ImportInputChange
    : public Import,
      public ::testing::WithParamInterface<std::tuple<SendingInputChange, InputAction>> {
 protected:
  RunOptions with_change(const SendingInputChange& change) const {
    RunOptions options;
    // The unchanged case runs without any preloaded library.
    if (change.fault.empty()) return options;
    // Replaces the whole map, so it has to come before the single variables are added.
    options.env = change.fault;
    options.env["LD_PRELOAD"] = QDM_IO_FAULT_SHIM;
    // The sanitizer runtime insists on coming first among the preloaded libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appended to the options inherited from the test's own environment, which stay in force.
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    options.env["QDM_FAULT_CALL"] = "read";
    // Has to match the name under which the test writes its input.
    options.env["QDM_FAULT_MATCH"] = "large.xml";
    options.env["QDM_FAULT_SKIP"] = "1";  // the first bytes are read before the transfer
    return options;
  }
  // A read error names the input. After a complete transfer the message names what could not be
  // done: the copy's target for a move, the input for a deletion. The plain slash is enough
  // because the cases with a fault are skipped on Windows.
  std::string expected_error(const std::string& path, const std::string& archive) const {
    const auto& [change, action] = GetParam();
    if (change.status == 0) return "";
    if (change.status == 1) {
      return "ERROR: Unable to read file " + path + ": " + change.reason + "\n";
    }
    const std::string what =
        action.move ? "copy/move file " + archive + "/large.xml" : "delete file " + path;
    return "ERROR: Unable to " + what + " (" + change.reason + ")\n";
  }
};

// The input is moved or deleted only when it is still the file whose bytes
// the service got; an input that changed is left where it is.
TEST_P(ImportInputChange, WhileSendingKeepsTheInputUnlessItWasSentWhole) {
  const auto& [change, action] = GetParam();
  if (!change.fault.empty()) {
    QDM_SKIP_ON_WINDOWS("the preloaded fault shim changes the files of a Linux process");
  }
  const std::string text = file_of_several_reads();
  const std::string path = dir_.write("large.xml", text);
  const fs::path archive = dir_.path() / "archive";
  fs::create_directory(archive);
  const std::vector<std::string> file_action =
      action.move ? std::vector<std::string>{"-M", archive.string()}
                  : std::vector<std::string>{"-D"};
  const RunResult run = import("staffing-xml", path, file_action, with_change(change));
  EXPECT_EQ(run.status, change.status);
  EXPECT_EQ(run.err, expected_error(path, archive.string()));
  const auto requests = service_->requests();
  if (change.status == 1) {
    // Whatever reached the service is cut off: nothing it could accept.
    for (const auto& request : requests) {
      EXPECT_EQ(request.body.find("</soap12:Envelope>"), std::string::npos);
    }
  } else {
    ASSERT_EQ(requests.size(), 1u);
    // Holds for the grown and the replaced file as well: the service got the text as it was when
    // the import began.
    EXPECT_TRUE(requests[0].decoded.at("File") == text) << "the service got other bytes";
  }
  // Both actions remove the input after a success, and neither does so after a failure.
  EXPECT_EQ(fs::exists(path), change.status != 0);
  const bool archived = change.status == 0 && action.move;
  // One combination fills the archive: the unchanged file with the move. In the rest the folder
  // must be empty, without even a partial copy.
  EXPECT_EQ(fs::is_empty(archive), !archived);
  if (archived) {
    EXPECT_TRUE(read_file((archive / "large.xml").string()) == text);
  }
}

// Five changes combined with two actions make ten tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportInputChange,
    testing::Combine(testing::ValuesIn(SENDING_INPUT_CHANGES), testing::ValuesIn(INPUT_ACTIONS)),
    [](const auto& info) {
      return case_name({std::get<0>(info.param).name, std::get<1>(info.param).name});
    });

TEST_F(Import, TestModeTakesAFileLargerThanTwoGibibytes) {
  const std::string path = dir_.file("sparse.xml");
  { std::ofstream create(path); }
  // Extends the empty file to 2,147,487,747 bytes, more than a signed 32-bit number can hold. On
  // file systems with sparse files this takes hardly any disk space.
  fs::resize_file(path, (2ull << 30) + 4099);
  const RunResult run = import("staffing-xml", path, {"--test", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "File imported.\n");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(Import, TestModeSkipsTheTransferButHandlesTheFile) {
  // With --test the import counts as accepted without a request, so -D takes effect and the input
  // really is deleted.
  const RunResult run = import("staffing-xml", xml_, {"--test", "-D", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(run.out, "File imported.\nDeleted file " + xml_ + "\n");
  EXPECT_FALSE(fs::exists(xml_));
}

// The words of a failing import and its error, given the readable XML file
// and the test's folder.
struct FailedCheck {
  std::vector<std::string> args;
  std::string err;
};

// The arguments contain paths that exist only during a test, so the table holds functions that
// build them on demand. Lambdas without captures convert to the plain function pointer.
struct FailedCheckCase {
  const char* name;
  FailedCheck (*build)(const std::string& xml, const std::string& dir);
};
// Some cases also fix the order of the checks: with the password missing and the type unknown, it
// is the password that is reported. Types are compared with regard to case, hence the suggestion
// for courses-CSV, and a folder in place of the file counts as unreadable.
const FailedCheckCase FAILED_CHECK_CASES[] = {
    {"username_first",
     [](const std::string& xml, const std::string&) -> FailedCheck {
       return {{"import:employee", "-p", "x", "staffing-xml", xml},
               "ERROR: Please specify the username\n"};
     }},
    {"password_before_type",
     [](const std::string& xml, const std::string&) -> FailedCheck {
       return {{"import:employee", "-u", "d", "nosuch-xml", xml},
               "ERROR: Please specify the password\n"};
     }},
    {"type",
     [](const std::string& xml, const std::string&) -> FailedCheck {
       return {{"import:employee", "-u", "d", "-p", "x", "courses-CSV", xml},
               "ERROR: Invalid type specified: courses-CSV\n  did you mean 'courses-csv'?\n"};
     }},
    {"unreadable_file",
     [](const std::string&, const std::string& dir) -> FailedCheck {
       return {{"import:employee", "-u", "d", "-p", "x", "courses-xml", dir},
               "ERROR: The specified file does not exist or is not readable: " + dir + "\n"};
     }},
    {"charset_fix_without_xml",
     [](const std::string& xml, const std::string&) -> FailedCheck {
       return {{"import:employee", "-u", "d", "-p", "x", "--charset-fix", "UTF-8", "dynlists-excel",
                xml},
               "ERROR: The option --charset-fix can only be used with xml imports\n"};
     }},
    {"csv_conversion_of_another_type",
     [](const std::string& xml, const std::string&) -> FailedCheck {
       return {{"import:employee", "-u", "d", "-p", "x", "--csv-conv", "courses-excel", xml},
               "ERROR: Invalid type specified: employee:courses-excel\n"};
     }},
    {"missing_zip",
     [](const std::string& xml, const std::string& dir) -> FailedCheck {
       return {{"import:employee", "-u", "d", "-p", "x", "courses-xml", xml, dir + "/missing.zip"},
               "ERROR: Unable to read file " + dir + "/missing.zip (No such file or directory)\n"};
     }},
};

class ImportFailedCheck : public Import, public testing::WithParamInterface<FailedCheckCase> {};

TEST_P(ImportFailedCheck, EndsTheRunInOrderBeforeSending) {
  const FailedCheck check = GetParam().build(xml_, dir_.path().string());
  const RunResult run = run_qdm(check.args);
  // All these errors are found in the arguments or the local files, which is what status 1 stands
  // for.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, check.err);
  EXPECT_TRUE(service_->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportFailedCheck, testing::ValuesIn(FAILED_CHECK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The command without arguments is a request for help: status 0 and the text on stdout. One
// argument too many is an error: the same text goes to stderr, followed by the argument that was
// left over. Three are accepted, so the fourth, d, is named.
TEST_F(Import, WrongArgumentCountShowsTheCommandsHelp) {
  const RunResult help = run_qdm({"help", "import:recruiting"});
  const RunResult bare = run_qdm({"import:recruiting"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, help.out);
  const RunResult too_many = run_qdm({"import:recruiting", "a", "b", "c", "d"});
  EXPECT_EQ(too_many.status, 1);
  EXPECT_EQ(too_many.out, "");
  EXPECT_EQ(too_many.err, help.out + "ERROR: Extra argument: d\n");
}

TEST_F(Import, RedirectKeepsThePostAndSendsTheCookieAgain) {
  // The service sets the cookie route=b together with the redirect, and the second request has to
  // carry it.
  service_->add_redirect("/old/HttpImport.asmx", "/new/HttpImport.asmx", "route=b", 307);
  const RunResult run =
      run_qdm({"--svc-url", service_->base_url() + "/old/HttpImport.asmx", "import:employee", "-u",
               "demo", "-p", PASSWORD, "staffing-xml", xml_});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/new/HttpImport.asmx");
  EXPECT_EQ(requests[1].header("Cookie"), "route=b");
  EXPECT_EQ(requests[1].decoded.at("ImportType"), "StaffingXML");
}

// The redirected request goes again from its first byte, whatever the
// threads that produce it had made ready of the first one.
TEST_F(Import, ALargeFileIsSentWholeAgainAfterARedirect) {
  const std::string text = file_of_several_reads();
  const std::string sent =
      file_sent_after_a_redirect("staffing-xml", dir_.write("large.xml", text));
  // Compares without printing the texts, which are several megabytes long. The size received tells
  // whether something is missing.
  EXPECT_TRUE(sent == text) << sent.size();
}

// A CSV file's XML is made again from the file's first row.
TEST_F(Import, ALargeCsvFileIsSentWholeAgainAfterARedirect) {
  std::string csv = "Id;Name\n";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Import xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
      "<Category Name=\"Personen-Stellen-Import\">\n";
  // These rows are short, so about 364,000 of them are needed to reach 5 MiB. The expected XML
  // grows in the same loop.
  for (int row = 0; csv.size() < (5u << 20); ++row) {
    const std::string id = std::to_string(row);
    csv += id + ";n" + id + "\n";
    xml += "<Record>\n<Field FieldName=\"Id\"><String>" + id +
           "</String></Field>\n<Field FieldName=\"Name\"><String>n" + id +
           "</String></Field>\n</Record>\n";
  }
  xml += "</Category>\n</Import>\n";
  // The helper returns the File of the second request, so a conversion that went on from where the
  // first request stopped would lack the header and the first rows.
  const std::string sent = file_sent_after_a_redirect("staffing-csv", dir_.write("large.csv", csv));
  EXPECT_TRUE(sent == xml) << sent.size();
}

TEST_F(Import, ProxyAndItsCredentialsAreUsed) {
  // The password itself contains a colon, so the user name must end at the first one. The Base64
  // text below is that of agent:p:w.
  qdm_standin::LoopbackProxy proxy(qdm_standin::ProxyCredentials{"agent", "p:w"});
  RunResult run =
      import("staffing-xml", xml_, {"--proxy", proxy.address(), "--proxy-auth", "agent:p:w"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(proxy.requests().size(), 1u);
  // For plain http a client sends the proxy the full URL in the request line, not just the path.
  EXPECT_EQ(proxy.requests()[0].request_line,
            "POST " + service_->base_url() + "/quorvia.WebImport.Stable/HttpImport.asmx HTTP/1.1");
  EXPECT_EQ(proxy.requests()[0].proxy_authorization, "Basic YWdlbnQ6cDp3");
  EXPECT_EQ(service_->requests().size(), 1u);

  run = import("staffing-xml", xml_, {"--proxy", proxy.address()});
  EXPECT_EQ(run.status, 2);  // the proxy's refusal is no service reply
  // The count is still that of the first run: the proxy turned the second one away.
  EXPECT_EQ(service_->requests().size(), 1u);

  run = import("staffing-xml", xml_, {"--proxy-auth", "agent:p:w"});  // no proxy without --proxy
  EXPECT_EQ(run.status, 0) << run.err;
  // The proxy has seen the two earlier runs and not the third, which went straight to the service.
  EXPECT_EQ(proxy.requests().size(), 2u);
}

// Has a service of its own for each test, with TLS switched on, because the static one of the
// Import fixture speaks plain HTTP.
class ImportOverTls : public ::testing::Test {
 protected:
  StandinService service_{true};
  TempDir dir_;
  std::string xml_ = dir_.write("staff.xml", "<a/>");
  RunResult import(const RunOptions& options) {
    return run_qdm({"--svc-url", service_.base_url(), "import:employee", "-u", "demo", "-p",
                    PASSWORD, "staffing-xml", xml_},
                   options);
  }
};

TEST_F(ImportOverTls, UntrustedCertificateFailsAndTheBundleMakesItTrusted) {
  RunOptions untrusted;
  untrusted.env["QDM_CA_BUNDLE"] = std::nullopt;
  RunResult run = import(untrusted);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("ERROR: Unable to import: ", 0), 0u) << run.err;
  // The rest of the message is libcurl's, so the test settles for a mention of SSL.
  EXPECT_NE(run.err.find("SSL"), std::string::npos) << run.err;
  // The handshake fails before any HTTP request is sent, so the password never leaves the program.
  EXPECT_TRUE(service_.requests().empty());

  RunOptions trusted;
  trusted.env["QDM_CA_BUNDLE"] = service_.ca_bundle_path();
  run = import(trusted);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(ImportOverTls, AMissingBundleIsNamedAndNotRetried) {
  RunOptions options;
  const std::string bundle = dir_.file("missing.pem");
  options.env["QDM_CA_BUNDLE"] = bundle;
  const RunResult run =
      run_qdm({"--retry", "3", "--retry-delay", "0", "--svc-url", service_.base_url(),
               "import:employee", "-u", "demo", "-p", PASSWORD, "staffing-xml", xml_},
              options);
  EXPECT_EQ(run.status, 2);
  // libcurl's own detail between them is not the same on every system.
  const std::string first = "ERROR: Unable to import: Problem with the SSL CA cert";
  const std::string last = "\n  The file named by QDM_CA_BUNDLE cannot be read: " + bundle +
                           " (No such file or directory)\n";
  EXPECT_EQ(run.err.rfind(first, 0), 0u) << run.err;
  // Makes sure that the subtraction in the next line cannot wrap around.
  ASSERT_GT(run.err.size(), last.size());
  EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
  EXPECT_EQ(run.err.find("Retrying"), std::string::npos) << run.err;
  EXPECT_TRUE(service_.requests().empty());
}

// A proxy that refuses a plain http import answers with a page of its own:
// the report stays, and the lines after it name the proxy first.
TEST_F(Import, AProxysRefusalNamesTheProxy) {
  qdm_standin::LoopbackProxy asking(qdm_standin::ProxyCredentials{"agent", "p:w"});
  qdm_standin::LoopbackProxy forbidding;
  forbidding.forbid_every_request();
  const std::string proxy_hint =
      "\n  The proxy refused the request: check --proxy and --proxy-auth\n";
  // A forbidden request may have been refused by the proxy or by the server behind it, so this
  // answer brings both hints, the proxy's first. A proxy that asks for credentials leaves no such
  // doubt.
  const std::string login_hint =
      "\n  The proxy refused the request: check --proxy and --proxy-auth\n  The server refused "
      "the login: check the user name (-u) and where the password comes from (-p, env:, "
      "file: or cred:)\n";
  // Holds the addresses of the two proxies above, which live until the end of the test.
  const std::pair<const qdm_standin::LoopbackProxy*, std::string> cases[] = {
      {&asking, proxy_hint}, {&forbidding, login_hint}};
  for (const auto& [proxy, ending] : cases) {
    const RunResult run = import("staffing-xml", xml_, {"--proxy", proxy->address()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("ERROR: Unable to import: Internal error\n\n", 0), 0u) << run.err;
    ASSERT_GT(run.err.size(), ending.size());
    EXPECT_EQ(run.err.substr(run.err.size() - ending.size()), ending) << run.err;
  }
  EXPECT_TRUE(service_->requests().empty());
}

// The text of the dump block ">>> LABEL (N bytes)" in `err`; empty when there
// is none.
std::string dump_block(const std::string& err, const std::string& label) {
  const std::string head = ">>> " + label + " (";
  const size_t start = err.find(head);
  if (start == std::string::npos) return "";
  const size_t count_start = start + head.size();
  const size_t count = std::stoul(err.substr(count_start, err.find(' ', count_start)));
  return err.substr(err.find('\n', count_start) + 1, count);
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa". The tags counted below cannot overlap.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A CSV large enough to be converted in two parts: the dump shows, and a
// dump run sends, the XML of both, since the dump shows what is sent.
TEST_F(Import, TheDumpOfALargeCsvShowsAndSendsEveryRow) {
  constexpr int ROWS = 1100;
  std::string csv = "id;text\n";
  for (int row = 1; row <= ROWS; ++row) {
    csv += "row" + std::to_string(row) + ";" + std::string(4000, 'x') + "\n";
  }
  // The 1,100 rows of about 4,000 characters add up to roughly 4.4 million bytes. The check stops
  // the test if changed numbers bring the file to 4 MiB or less.
  ASSERT_GT(csv.size(), size_t{4} << 20);
  const std::string file = dir_.write("large.csv", csv);
  const std::string last_row = "<String>row" + std::to_string(ROWS) + "</String>";

  RunResult run = import("staffing-csv", file, {"--dump-exit"});
  // Shows just the beginning of stderr, which here contains the dump of all the data.
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
  std::string xml = dump_block(run.err, "Data after conversion");
  // The count shows that no row is missing or doubled, and the last row that the second part is
  // there to its end.
  EXPECT_EQ(count_of(xml, "<Record>"), size_t{ROWS});
  EXPECT_NE(xml.find(last_row), std::string::npos);
  EXPECT_TRUE(service_->requests().empty());

  run = import("staffing-csv", file, {"--dump"});
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
  xml = dump_block(run.err, "Data after conversion");
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& sent = requests[0].decoded.at("File");
  EXPECT_EQ(count_of(sent, "<Record>"), size_t{ROWS});
  EXPECT_NE(sent.find(last_row), std::string::npos);
  // Ties the two together byte for byte: what the dump shows is what the service got.
  EXPECT_TRUE(sent == xml) << sent.size() << " bytes sent, " << xml.size() << " shown";
}

}  // namespace
