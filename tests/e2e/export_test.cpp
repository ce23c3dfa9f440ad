// Exports through the real binary against the stand-in service.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>

#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/standin_service.h"
#include "support/case_name.h"
#include "support/declared_secrets.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::BasicAuth;
using qdm_standin::StandinService;

constexpr const char* DOCUMENT = "<?xml version=\"1.0\"?>\n<list><item>1</item></list>\n";

class Export : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new StandinService(false);
    service_->serve_file("/open.xml", DOCUMENT, "application/xml");
    service_->serve_file("/locked.xml", DOCUMENT, "application/xml", BasicAuth{"demo", "pw:1"});
    service_->serve_file("/empty.txt", "", "text/plain");
    service_->serve_file("/plain.txt", "<list/>", "text/plain");
    service_->serve_file("/gone.xml", "", "text/plain", std::nullopt, 204);
    service_->serve_file("/forbidden.xml", "<html>No</html>", "text/html", std::nullopt, 403);
    service_->serve_file("/failing.xml", "<html>Down</html>", "text/html", std::nullopt, 503);
    service_->add_redirect("/moved.xml", "/open.xml", "session=abc");
    service_->serve_broken_file("/broken.bin", std::string(1 << 20, 'b'), 4 << 20);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->clear_requests(); }

  std::string url(const std::string& path) const { return service_->base_url() + path; }
  RunResult export_to(const std::string& path, const std::string& output,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"export", url(path), output};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_qdm(args);
  }
  // The stylesheet `text` as NAME.xsl, protected by the payload tool into NAME.cslt.
  std::string protected_stylesheet(const std::string& name, const std::string& text) {
    const std::string stylesheet = dir_.write(name + ".xsl", text);
    const std::string protected_path = dir_.file(name + ".cslt");
    const RunResult protect = run_payload_tool({"protect", stylesheet, protected_path});
    EXPECT_EQ(protect.status, 0) << protect.err;
    return protected_path;
  }

  static StandinService* service_;
  // The password of the locked file, wherever a test gives it.
  DeclaredSecrets secrets_{{"pw:1"}};
  TempDir dir_;
};

StandinService* Export::service_ = nullptr;

TEST_F(Export, WritesTheDownloadAndReportsInVerboseMode) {
  const std::string output = dir_.file("out.xml");
  const RunResult run = export_to("/open.xml", output, {"-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), DOCUMENT);
  EXPECT_EQ(run.out,
            "Data exported from " + url("/open.xml") + "\nData written to " + output + "\n");
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_EQ(requests[0].header("Referer"), url("/open.xml"));
}

TEST_F(Export, VerboseReportShowsNoUrlCredentials) {
  const std::string output = dir_.file("out.xml");
  const std::string address = "127.0.0.1:" + std::to_string(service_->port()) + "/open.xml";
  const RunResult run = run_qdm({"export", "-v", "http://u:S3cret@" + address, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Data exported from http://********@" + address + "\nData written to " + output + "\n");
}

const std::string LOGIN_HINT =
    "  The server refused the login: check the user name (-u) and where the password comes from "
    "(-p, env:, file: or cred:)\n";
const std::string NO_LOGIN_HINT =
    "  The server asks for a login: give the user name (-u) and the password (-p, env:, "
    "file: or cred:)\n";

struct ResponseCase {
  std::string path;
  std::vector<std::string> extra;
  int status;
  std::string err;
};
const ResponseCase RESPONSE_CASES[] = {
    // No login was given, so none was refused.
    {"/locked.xml", {}, 2, "ERROR: Unable to export (401)\n" + NO_LOGIN_HINT},
    {"/locked.xml",
     {"-u", "demo", "-p", "wrong"},
     2,
     "ERROR: Unable to export (401)\n" + LOGIN_HINT},
    {"/locked.xml", {"-u", "demo", "-p", "pw:1"}, 0, ""},
    {"/nothing.xml",
     {},
     2,
     "ERROR: Unable to export (404)\n  The server has nothing at this address: check the path of "
     "the URL\n"},
    {"/forbidden.xml", {}, 2, "ERROR: Unable to export (403)\n"},
    {"/forbidden.xml",
     {"-u", "demo", "-p", "pw"},
     2,
     "ERROR: Unable to export (403)\n" + LOGIN_HINT},
    {"/failing.xml",
     {},
     2,
     "ERROR: Unable to export (503)\n  The server, or a gateway in front of it, failed: try again "
     "later, or with --retry\n"},
    {"/gone.xml", {}, 2, "ERROR: Unable to export (204)\n"},
    {"/moved.xml", {}, 0, ""},
};

class ExportResponse : public Export, public testing::WithParamInterface<ResponseCase> {};

TEST_P(ExportResponse, CodeDecides) {
  const ResponseCase& c = GetParam();
  const std::string output = dir_.file("out.xml");
  const RunResult run = export_to(c.path, output, c.extra);
  EXPECT_EQ(run.status, c.status) << c.path;
  EXPECT_EQ(run.err, c.err) << c.path;
  EXPECT_EQ(fs::exists(output), c.status == 0) << c.path;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportResponse, testing::ValuesIn(RESPONSE_CASES),
                         [](const auto& info) {
                           const std::string password = info.param.extra.empty()
                                                            ? ""
                                                            : "password " + info.param.extra.back();
                           return case_name(info.index, {info.param.path, password});
                         });

TEST_F(Export, RedirectCarriesItsCookieToTheTarget) {
  ASSERT_EQ(export_to("/moved.xml", dir_.file("out.xml")).status, 0);
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/open.xml");
  EXPECT_EQ(requests[1].header("Cookie"), "session=abc");
}

TEST_F(Export, FileUrlsAreAcceptedWithCodeZero) {
  const std::string source = dir_.write("source.xml", DOCUMENT);
  const RunResult run = run_qdm({"export", "file://" + source, dir_.file("copy.xml")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir_.file("copy.xml")), DOCUMENT);
}

TEST_F(Export, ExistingOutputNeedsForce) {
  const std::string output = dir_.write("out.xml", "keep me");
  service_->clear_requests();
  RunResult run = export_to("/open.xml", output);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + output + " (File already exists)\n");
  EXPECT_EQ(read_file(output), "keep me");
  // A name without time fields is refused before anything is downloaded.
  EXPECT_TRUE(service_->requests().empty());
  run = export_to("/open.xml", output, {"-F"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(read_file(output), DOCUMENT);
}

// A name with time fields may change while the data arrives, so an existing
// file is refused only once the name is final, after the download.
TEST_F(Export, ExistingOutputNamedByTimeFieldsIsRefusedAfterTheDownload) {
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  const std::string output = dir_.write(std::string("out-") + year + "%.xml", "keep me");
  service_->clear_requests();
  const RunResult run = export_to("/open.xml", dir_.file("out-%Y%%.xml"));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + output + " (File already exists)\n");
  EXPECT_EQ(read_file(output), "keep me");
  EXPECT_EQ(service_->requests().size(), 1u);
}

TEST_F(Export, OutputTemplatesAreExpandedInPathMode) {
  fs::create_directory(dir_.path() / "sub");
  const RunResult run = export_to("/empty.txt", dir_.file("sub/export-%Y%m%d.txt"));
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<fs::path> written{fs::directory_iterator(dir_.path() / "sub"),
                                fs::directory_iterator()};
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(std::regex_match(written[0].filename().string(), std::regex("export-\\d{8}\\.txt")));
  EXPECT_EQ(read_file(written[0].string()), "");

  const RunResult too_long = export_to("/empty.txt", dir_.file(std::string(1100, 'x') + "%Y"));
  EXPECT_EQ(too_long.status, 3);
  EXPECT_EQ(too_long.err.rfind("ERROR: Unable to write file: ", 0), 0u) << too_long.err;
}

TEST_F(Export, FailedWriteLeavesNoFile) {
  const RunResult run = export_to("/open.xml", dir_.file("missing-dir/out.xml"));
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + dir_.file("missing-dir/out.xml") +
                         " (No such file or directory)\n");
}

// The output is written while the data arrives, yet its failure is reported
// where a download held in memory would report it: after the download.
TEST_F(Export, WriteFailureIsReportedAfterTheDownload) {
  const std::string output = dir_.file("missing-dir/out.xml");
  const RunResult run = export_to("/open.xml", output, {"-v"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "Data exported from " + url("/open.xml") + "\n");
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + output + " (No such file or directory)\n");
}

TEST_F(Export, CharsetFixComesBeforeTheStylesheet) {
  const std::string stylesheet = dir_.write(
      "count.xsl",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"text\"/>"
      "<xsl:template match=\"/\">items=<xsl:value-of select=\"count(//*)\"/>"
      "<xsl:text>&#10;</xsl:text></xsl:template>"
      "</xsl:stylesheet>");
  const RunResult run =
      export_to("/plain.txt", dir_.file("out.txt"),
                {"--charset-fix", "ISO-8859-1", "--xml-conv", stylesheet, "--dump"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir_.file("out.txt")), "items=1\n");
  const size_t fix = run.err.find(
      ">>> Data after fixing (51 bytes)\n"
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<list/>\n");
  const size_t xslt = run.err.find(">>> Data after conversion (8 bytes)\nitems=1\n\n");
  ASSERT_NE(fix, std::string::npos) << run.err;
  ASSERT_NE(xslt, std::string::npos) << run.err;
  EXPECT_LT(fix, xslt);
}

TEST_F(Export, TraceMasksTheAuthorizationHeader) {
  const RunResult run =
      export_to("/locked.xml", dir_.file("out.xml"), {"-u", "demo", "-p", "pw:1", "--dump"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string sent = trace_characters(run.err);
  EXPECT_NE(sent.find("Authorization: ******************.."), std::string::npos) << sent;
  EXPECT_EQ(sent.find("ZGVtbzpwdzox"), std::string::npos);  // demo:pw:1 in Base64
  EXPECT_EQ(run.err.find("5a 47 56 74 62 7a"), std::string::npos);
}

TEST_F(Export, DumpExitOnlySwitchesTheTraceOn) {
  const std::string output = dir_.file("out.xml");
  const RunResult run = export_to("/open.xml", output, {"--dump-exit"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("<<< Received data ("), std::string::npos);
  EXPECT_EQ(read_file(output), DOCUMENT);
}

TEST_F(Export, RepliesLargerThanTheInitialBufferArriveWhole) {
  std::string large(40 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  service_->serve_file("/large.bin", large);
  const std::string output = dir_.file("large.bin");
  const RunResult run = export_to("/large.bin", output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(read_file(output) == large);
}

TEST_F(Export, LargeRepliesReplaceAnExistingFileWithAndWithoutConversion) {
  std::string large(48 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
  service_->serve_file("/large.txt", large, "text/plain");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"-F"},
        std::vector<std::string>{"-F", "--charset-conv", "ISO-8859-1", "UTF-8"}}) {
    TempDir dir;
    const std::string output = dir.write("large.txt", "old");
    const RunResult run = export_to("/large.txt", output, extra);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(output) == large) << extra.size();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Without conversions, or with a character set conversion alone, the
// download goes to the file as it arrives: a reply larger than the process may
// hold in memory still arrives whole.
TEST_F(Export, DownloadNeedsNoRoomForTheWholeReplyWithoutOrWithACharsetConversion) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under a data limit";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory does not fit under a data limit";
#else
  QDM_SKIP_ON_WINDOWS("prlimit limits the data of a Linux process");
  const std::string prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << prlimit << " (util-linux) is missing";
  // Printable ASCII: the same bytes in ISO-8859-1 and UTF-8.
  std::string large(96 * 1024 * 1024, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(' ' + i * 7 % 95);
  service_->serve_file("/limited.bin", large);
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{},
        std::vector<std::string>{"--charset-conv", "ISO-8859-1", "UTF-8"}}) {
    const std::string output = dir_.file("limited" + std::to_string(extra.size()) + ".bin");
    std::vector<std::string> args{prlimit, "--data=" + std::to_string(80 * 1024 * 1024), QDM_BINARY,
                                  "export"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {url("/limited.bin"), output});
    const RunResult run = run_program(prlimit, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read_file(output) == large) << extra.size();
  }
#endif
}

// Converted as it arrives, the download still reports what went wrong in the
// order of a conversion after the download: the conversion before the output
// path, and nothing is left behind.
TEST_F(Export, CharsetConversionFailureComesBeforeTheOutputChecks) {
  std::string invalid(300 * 1024, 'a');
  invalid += "\xE2\x82\xAC and more";
  service_->serve_file("/euro.txt", invalid, "text/plain");
  // Named by a time field, the existing output is only checked after the
  // download (a fixed name is refused before it).
  const std::time_t now = std::time(nullptr);
  char year[8];
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  const std::string existing = dir_.write(std::string("old-") + year + ".txt", "old contents");
  // The number is the C runtime's EILSEQ, which is 42 in Windows's.
  const int illegal_sequence = program_under_test().windows ? 42 : EILSEQ;
  const std::string message =
      "ERROR: Unable to convert character set (" + std::to_string(illegal_sequence) + ")\n";
  for (const std::string& output : {dir_.file("old-%Y.txt"), dir_.file("new.txt")}) {
    const RunResult run = export_to("/euro.txt", output, {"--charset-conv", "UTF-8", "ISO-8859-1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, message);
  }
  EXPECT_EQ(read_file(existing), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// A download that fails leaves nothing of itself: no output, no temporary
// file beside it, and an existing output file as it was.
struct FailedDownloadCase {
  std::string path;
  std::string err;
};
const FailedDownloadCase FAILED_DOWNLOAD_CASES[] = {
    {"/broken.bin",
     "ERROR: Unable to export data: Transferred a partial file\n"
     "  transfer closed with 3145728 bytes remaining to read\n"},
    {"/nothing.xml",
     "ERROR: Unable to export (404)\n  The server has nothing at this address: check the path of "
     "the URL\n"},
};

class ExportFailure : public Export, public testing::WithParamInterface<FailedDownloadCase> {};

TEST_P(ExportFailure, LeavesNoOutputAndNoTemporaryFile) {
  const FailedDownloadCase& c = GetParam();
  const RunResult fresh = export_to(c.path, dir_.file("out.bin"));
  EXPECT_EQ(fresh.status, 2);
  EXPECT_EQ(fresh.err, c.err);
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  const std::string existing = dir_.write("old.bin", "old contents");
  const RunResult forced = export_to(c.path, existing, {"--force"});
  EXPECT_EQ(forced.status, 2);
  EXPECT_EQ(forced.err, c.err);
  EXPECT_EQ(read_file(existing), "old contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFailure, testing::ValuesIn(FAILED_DOWNLOAD_CASES),
                         [](const auto& info) { return case_name({info.param.path}); });

TEST_F(Export, ProtectedStylesheetFromThePayloadToolIsApplied) {
  const std::string protected_path = protected_stylesheet(
      "names",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"text\"/>"
      "<xsl:template match=\"/\">first=<xsl:value-of select=\"//item\"/></xsl:template>"
      "</xsl:stylesheet>");
  EXPECT_EQ(read_file(protected_path).find("xsl:"), std::string::npos);

  const std::string output = dir_.file("out.txt");
  RunResult run = export_to("/open.xml", output, {"--xml-conv", protected_path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), "first=1");

  RunOptions other_key;
  other_key.env["QDM_PAYLOAD_PASSPHRASE"] = "other-k1";
  run = run_qdm({"export", url("/open.xml"), dir_.file("other.txt"), "--xml-conv", protected_path},
                other_key);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: Error in stylesheet, unable to parse it\n");
}

TEST_F(Export, ProtectedStylesheetWithExsltFunctionsIsApplied) {
  const std::string protected_path = protected_stylesheet(
      "dates",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" xmlns:date=\"http://exslt.org/dates-and-times\" "
      "xmlns:math=\"http://exslt.org/math\">"
      "<xsl:output method=\"text\"/>"
      "<xsl:variable name=\"copy\"><n>41</n><n><xsl:value-of select=\"//item\"/></n></xsl:variable>"
      "<xsl:template match=\"/\">"
      "<xsl:value-of select=\"concat(date:add('2024-01-31', 'P1M'), ' ', "
      "math:max(exsl:node-set($copy)/n))\"/></xsl:template>"
      "</xsl:stylesheet>");

  const std::string output = dir_.file("out.txt");
  const RunResult run = export_to("/open.xml", output, {"--xml-conv", protected_path});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(output), "2024-02-29 41");
}

TEST_F(Export, TransferFailureAndArgumentCount) {
  const RunResult refused = run_qdm({"export", "http://127.0.0.1:1/x", dir_.file("out")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("ERROR: Unable to export data: Couldn't connect to server\n  ", 0),
            0u)
      << refused.err;
  const RunResult help = run_qdm({"help", "export"});
  for (const auto& [args, error] :
       {std::pair{std::vector<std::string>{"export", "u"}, "Missing argument: <file>"},
        std::pair{std::vector<std::string>{"export", "u", "f", "x"}, "Extra argument: x"}}) {
    const RunResult run = run_qdm(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, help.out + "ERROR: " + error + "\n");
  }
}

// A failed transfer keeps its first line and adds libcurl's own detail and
// what to check, each on an indented line of its own.
struct TransferFailureCase {
  const char* name;
  std::vector<std::string> (*args)(const std::string& base_url, const std::string& output);
  bool tls;
  std::string first_line;
  std::string detail_pattern;  // the second line, a regular expression
  std::string hint;            // the third line
};
const TransferFailureCase TRANSFER_FAILURE_CASES[] = {
    {"refused_port",
     [](const std::string&, const std::string& output) {
       return std::vector<std::string>{"export", "http://demo:S3cr3t@127.0.0.1:1/x", output};
     },
     false, "ERROR: Unable to export data: Couldn't connect to server",
     "  Failed to connect to 127\\.0\\.0\\.1 port 1 after [0-9]+ ms: .+",
     "  The server did not take the connection: check the host and port of the URL and that the "
     "server runs"},
    // Names under .invalid never resolve.
    {"unknown_host",
     [](const std::string&, const std::string& output) {
       return std::vector<std::string>{"export", "http://demo:S3cr3t@no-such-host.invalid/x",
                                       output};
     },
     false, "ERROR: Unable to export data: Couldn't resolve host name",
     "  Could not resolve host: no-such-host\\.invalid",
     "  The server's host name could not be resolved: check the host of the URL and the "
     "network's name service (DNS)"},
    {"proxy_down",
     [](const std::string& base_url, const std::string& output) {
       return std::vector<std::string>{"--proxy", "127.0.0.1:1", "export", base_url + "/open.xml",
                                       output};
     },
     false, "ERROR: Unable to export data: Couldn't connect to server",
     "  Failed to connect to 127\\.0\\.0\\.1 port 1 after [0-9]+ ms: .+",
     "  The proxy did not take the connection: check --proxy and that the proxy runs"},
    {"untrusted_certificate",
     [](const std::string& base_url, const std::string& output) {
       return std::vector<std::string>{"export", base_url + "/open.xml", output};
     },
     true, "ERROR: Unable to export data: SSL peer certificate or SSH remote key was not OK",
     "  SSL certificate problem: .+",
     "  The server's certificate is not trusted: add its issuer to the system's certificate "
     "store, or name a file of trusted certificates in QDM_CA_BUNDLE"},
};

class TransferFailureDetail : public testing::TestWithParam<TransferFailureCase> {};

TEST_P(TransferFailureDetail, FollowsTheUnchangedFirstLine) {
  const TransferFailureCase& c = GetParam();
  StandinService service(c.tls);
  service.serve_file("/open.xml", DOCUMENT, "application/xml");
  TempDir dir;
  RunOptions options;
  options.env["QDM_CA_BUNDLE"] = std::nullopt;
  const RunResult run = run_qdm(c.args(service.base_url(), dir.file("out.xml")), options);
  EXPECT_EQ(run.status, 2);
  std::vector<std::string> lines;
  std::istringstream stream(run.err);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), c.hint.empty() ? 2u : 3u) << run.err;
  EXPECT_EQ(lines[0], c.first_line);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(c.detail_pattern))) << lines[1];
  if (!c.hint.empty()) {
    EXPECT_EQ(lines[2], c.hint);
  }
  EXPECT_EQ(run.err.find("S3cr3t"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferFailureDetail, testing::ValuesIn(TRANSFER_FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A bundle that cannot be used fails every attempt alike: it is named as the
// cause, not the server's certificate, and not tried again.
struct BundleCase {
  const char* name;
  std::string (*make)(TempDir& dir);  // the value of QDM_CA_BUNDLE
  std::string hint;                   // the last line, after the bundle's path
  std::string windows_hint;           // the same where the system words it otherwise
};
const BundleCase BUNDLE_CASES[] = {
    {"missing", [](TempDir& dir) { return dir.file("missing.pem"); },
     " (No such file or directory)", " (No such file or directory)"},
    // Windows refuses to open a folder as a file.
    {"folder",
     [](TempDir& dir) {
       fs::create_directory(dir.file("certificates"));
       return dir.file("certificates");
     },
     " (Is a directory)", " (Permission denied)"},
    {"no_certificate", [](TempDir& dir) { return dir.write("notes.pem", "no certificate\n"); }, "",
     ""},
};

class UnusableBundle : public testing::TestWithParam<BundleCase> {};

TEST_P(UnusableBundle, IsNamedAndNotRetried) {
  const BundleCase& c = GetParam();
  StandinService service(true);
  service.serve_file("/open.xml", DOCUMENT, "application/xml");
  TempDir dir;
  RunOptions options;
  const std::string bundle = c.make(dir);
  options.env["QDM_CA_BUNDLE"] = bundle;
  const RunResult run = run_qdm({"--retry", "2", "--retry-delay", "0", "export",
                                 service.base_url() + "/open.xml", dir.file("out.xml")},
                                options);
  EXPECT_EQ(run.status, 2);
  const std::string& reason = program_under_test().windows ? c.windows_hint : c.hint;
  const std::string expected_hint =
      reason.empty()
          ? "  The file named by QDM_CA_BUNDLE holds no certificate that can be used: " + bundle
          : "  The file named by QDM_CA_BUNDLE cannot be read: " + bundle + reason;
  EXPECT_EQ(run.err.rfind("ERROR: Unable to export data: Problem with the SSL CA cert", 0), 0u)
      << run.err;
  EXPECT_EQ(run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1), expected_hint + "\n")
      << run.err;
  EXPECT_EQ(run.err.find("not trusted"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Retrying"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableBundle, testing::ValuesIn(BUNDLE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A proxy answers a plain http request itself when it refuses it; a login
// the run never gave is not called refused.
TEST(ExportThroughProxy, TheProxysRefusalNamesTheProxy) {
  StandinService service(false);
  service.serve_file("/open.xml", DOCUMENT, "application/xml");
  qdm_standin::LoopbackProxy asking(qdm_standin::ProxyCredentials{"agent", "p:w"});
  qdm_standin::LoopbackProxy forbidding;
  forbidding.forbid_every_request();
  const std::string proxy_hint =
      "  The proxy refused the request: check --proxy and --proxy-auth\n";
  struct Case {
    const qdm_standin::LoopbackProxy* proxy;
    std::vector<std::string> login;
    std::string err;
  };
  const Case cases[] = {
      {&asking, {}, "ERROR: Unable to export (407)\n" + proxy_hint},
      {&asking, {"-u", "demo", "-p", "pw"}, "ERROR: Unable to export (407)\n" + proxy_hint},
      {&forbidding, {}, "ERROR: Unable to export (403)\n" + proxy_hint},
      // The 403 may be the server's refusal of the login, passed on.
      {&forbidding,
       {"-u", "demo", "-p", "pw"},
       "ERROR: Unable to export (403)\n" + proxy_hint + LOGIN_HINT},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> args{"--proxy", c.proxy->address(), "export",
                                  service.base_url() + "/open.xml", dir.file("out.xml")};
    args.insert(args.end(), c.login.begin(), c.login.end());
    const RunResult run = run_qdm(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err) << c.login.size();
  }
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
