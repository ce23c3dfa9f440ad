// Retried transfers: an export is repeated after any temporary failure, an
// import only where the service cannot have taken the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_port.h"
#include "standin/scripted_server.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::scripted_broken_download;
using qdm_standin::scripted_import_accepted;
using qdm_standin::scripted_reply;
using qdm_standin::ScriptedReply;
using qdm_standin::ScriptedRequest;
using qdm_standin::ScriptedServer;

constexpr const char* EXPORTED = "<list><row>1</row></list>\n";

std::vector<std::string> import_args(const std::string& base_url, const std::string& file,
                                     std::vector<std::string> retry) {
  retry.insert(retry.end(), {"--svc-url", base_url, "import:employee", "-u", "demo", "-p", "pw",
                             "staffing-xml", file});
  return retry;
}

std::vector<std::string> export_args(const std::string& base_url, const std::string& out,
                                     std::vector<std::string> more) {
  std::vector<std::string> args{"export", base_url + "/x.xml", out};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// One run against a scripted server: what it answers, what the program is
// told, and what must come of it.
struct ScriptedCase {
  const char* name;
  bool is_import;
  std::vector<ScriptedReply> script;
  std::vector<std::string> options;
  int status;
  std::string err;  // the whole of standard error, or its start when err_is_prefix
  bool err_is_prefix;
  size_t requests;
};

const std::string RETRY_503 = "Retrying in 0 s (attempt 2 of 2): HTTP 503\n";

const ScriptedCase SCRIPTED_CASES[] = {
    {"import_503_then_accepted",
     true,
     {scripted_reply(503, "busy"), scripted_import_accepted()},
     {"--retry", "1", "--retry-delay", "0"},
     0,
     RETRY_503,
     false,
     2},
    {"import_429_then_accepted",
     true,
     {scripted_reply(429, "slow down", "Retry-After: 0\r\n"), scripted_import_accepted()},
     {"--retry", "3", "--retry-delay", "0"},
     0,
     "Retrying in 0 s (attempt 2 of 4): HTTP 429\n",
     false,
     2},
    {"import_503_without_retry",
     true,
     {scripted_reply(503, "busy"), scripted_import_accepted()},
     {},
     2,
     "ERROR: Unable to import: Internal error\n\n",
     true,
     1},
    {"import_503_every_time",
     true,
     {scripted_reply(503, "busy")},
     {"--retry", "1", "--retry-delay", "0"},
     2,
     RETRY_503 + "ERROR: Unable to import: Internal error\n\n",
     true,
     2},
    // The service may have taken the data before it failed.
    {"import_500_is_not_retried",
     true,
     {scripted_reply(500, "failed"), scripted_import_accepted()},
     {"--retry", "3", "--retry-delay", "0"},
     2,
     "ERROR: Unable to import: Internal error\n\n",
     true,
     1},
    {"export_503_then_200",
     false,
     {scripted_reply(503, "busy"), scripted_reply(200, EXPORTED)},
     {"--retry", "1", "--retry-delay", "0"},
     0,
     RETRY_503,
     false,
     2},
    {"export_408_then_200",
     false,
     {scripted_reply(408, "late"), scripted_reply(200, EXPORTED)},
     {"--retry", "1", "--retry-delay", "0"},
     0,
     "Retrying in 0 s (attempt 2 of 2): HTTP 408\n",
     false,
     2},
    {"export_503_every_time",
     false,
     {scripted_reply(503, "busy")},
     {"--retry", "1", "--retry-delay", "0"},
     2,
     RETRY_503 +
         "ERROR: Unable to export (503)\n  The server, or a gateway in front of it, failed: try "
         "again later\n",
     false,
     2},
    {"export_404_is_not_retried",
     false,
     {scripted_reply(404, "gone")},
     {"--retry", "2", "--retry-delay", "0"},
     2,
     "ERROR: Unable to export (404)\n  The server has nothing at this address: check the path "
     "of the URL\n",
     false,
     1},
    // A conversion of the whole download starts again with the retry.
    {"export_broken_then_whole",
     false,
     {scripted_broken_download("<list>", 500), scripted_reply(200, EXPORTED)},
     {"--charset-fix", "UTF-8", "--retry", "1", "--retry-delay", "0"},
     0,
     "Retrying in 0 s (attempt 2 of 2): Transferred a partial file\n",
     false,
     2},
    // The first bytes went straight into the output file, or through the
    // character set conversion: both start again from the first byte.
    {"export_broken_written_straight_then_whole",
     false,
     {scripted_broken_download("<list>", 500), scripted_reply(200, EXPORTED)},
     {"--retry", "1", "--retry-delay", "0"},
     0,
     "Retrying in 0 s (attempt 2 of 2): Transferred a partial file\n",
     false,
     2},
    {"export_broken_while_converting_then_whole",
     false,
     {scripted_broken_download("<list>", 500), scripted_reply(200, EXPORTED)},
     {"--charset-conv", "ISO-8859-1", "UTF-8", "--retry", "1", "--retry-delay", "0"},
     0,
     "Retrying in 0 s (attempt 2 of 2): Transferred a partial file\n",
     false,
     2},
    {"export_broken_written_straight_every_time",
     false,
     {scripted_broken_download("<list>", 500)},
     {"--retry", "1", "--retry-delay", "0"},
     2,
     "Retrying in 0 s (attempt 2 of 2): Transferred a partial file\n"
     "ERROR: Unable to export data: Transferred a partial file\n"
     "  transfer closed with 494 bytes remaining to read\n",
     false,
     2},
};

class ScriptedRetries : public testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedRetries, RepeatOnlyWhatMayBeRepeated) {
  const ScriptedCase& c = GetParam();
  TempDir dir;
  const ScriptedServer server(c.script);
  const std::string out = dir.file("out.xml");
  const RunResult run = run_qdm(
      c.is_import ? import_args(server.base_url(), dir.write("staff.xml", "<a>1</a>\n"), c.options)
                  : export_args(server.base_url(), out, c.options));
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.err_is_prefix) {
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
  } else {
    EXPECT_EQ(run.err, c.err);
  }
  const std::vector<ScriptedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), c.requests);
  // A repeated import is the same envelope, whole, every time.
  for (const ScriptedRequest& request : requests) {
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.body, requests.front().body);
  }
  if (!c.is_import) {
    EXPECT_EQ(fs::exists(out), c.status == 0);
    // No temporary file of a broken attempt is left beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              c.status == 0 ? 1 : 0);
    // Whatever the conversions add, the data is there once, whole.
    if (c.status == 0) {
      const std::string written = read_file(out);
      EXPECT_EQ(written.find("<list>"), written.rfind("<list>")) << written;
      EXPECT_EQ(written.substr(written.size() - std::string(EXPORTED).size()), EXPORTED);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedRetries, testing::ValuesIn(SCRIPTED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The reply of the last attempt is what the run reports, whatever its HTTP
// status: the status code in its body decides, and a page without one is
// kept for the encrypted report.
struct LastReplyCase {
  const char* name;
  std::vector<ScriptedReply> script;
  std::vector<std::string> options;
  std::string retries;  // the "Retrying" lines before the error
  std::string error;    // the error line; empty: the encrypted report of `page`
  std::string page;
  size_t requests;
};

const std::string GATEWAY_PAGE = "<html><body><h1>503 Service Unavailable</h1></body></html>";
const std::string STATUS_404 =
    "<r><StatusCode>404</StatusCode><ResultMessage>No such type</ResultMessage></r>";

const LastReplyCase LAST_REPLY_CASES[] = {
    {"status_404_in_a_503",
     {scripted_reply(503, STATUS_404)},
     {},
     "",
     "ERROR: Unable to import (404)\n",
     "",
     1},
    {"page_of_a_503", {scripted_reply(503, GATEWAY_PAGE)}, {}, "", "", GATEWAY_PAGE, 1},
    {"page_of_a_429",
     {scripted_reply(429, GATEWAY_PAGE)},
     {"--retry", "0"},
     "",
     "",
     GATEWAY_PAGE,
     1},
    {"status_404_after_the_retries",
     {scripted_reply(503, "busy"), scripted_reply(503, STATUS_404)},
     {"--retry", "1", "--retry-delay", "0"},
     RETRY_503,
     "ERROR: Unable to import (404)\n",
     "",
     2},
    {"page_after_the_retries",
     {scripted_reply(503, "busy"), scripted_reply(503, GATEWAY_PAGE)},
     {"--retry", "1", "--retry-delay", "0"},
     RETRY_503,
     "",
     GATEWAY_PAGE,
     2},
};

class LastReply : public testing::TestWithParam<LastReplyCase> {};

TEST_P(LastReply, IsJudgedWhateverItsHttpStatus) {
  const LastReplyCase& c = GetParam();
  TempDir dir;
  const ScriptedServer server(c.script);
  const RunResult run =
      run_qdm(import_args(server.base_url(), dir.write("staff.xml", "<a>1</a>\n"), c.options));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(server.requests().size(), c.requests);
  if (!c.error.empty()) {
    EXPECT_EQ(run.err, c.retries + c.error);
    return;
  }
  const std::string prefix = c.retries + "ERROR: Unable to import: Internal error\n\n";
  ASSERT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;
  RunOptions piped;
  piped.stdin_data = run.err.substr(prefix.size());
  const RunResult revealed = run_payload_tool({"reveal"}, piped);
  EXPECT_EQ(revealed.status, 0) << revealed.err;
  EXPECT_EQ(revealed.out.substr(0, c.page.size()), c.page);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastReply, testing::ValuesIn(LAST_REPLY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing listens: the request never left, so an import may be tried again.
TEST(Retries, ARefusedConnectionIsTriedAgainAndEndsAsWithoutRetries) {
  const int port = qdm_standin::free_loopback_port();
  ASSERT_GT(port, 0);
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
  TempDir dir;
  const std::string xml = dir.write("staff.xml", "<a>1</a>\n");
  const std::string retry = "Couldn't connect to server\n";
  // libcurl's own account of the last attempt follows the error line.
  const std::string detail =
      "  Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after ";
  const struct {
    std::vector<std::string> args;
    std::string final_error;
  } runs[] = {
      {import_args(base_url, xml, {"--retry", "2", "--retry-delay", "0"}),
       "ERROR: Unable to import: Couldn't connect to server\n"},
      {export_args(base_url, dir.file("out.xml"), {"--retry-delay", "0", "--retry", "2"}),
       "ERROR: Unable to export data: Couldn't connect to server\n"},
  };
  for (const auto& r : runs) {
    const RunResult run = run_qdm(r.args);
    EXPECT_EQ(run.status, 2);
    const std::string expected = "Retrying in 0 s (attempt 2 of 3): " + retry +
                                 "Retrying in 0 s (attempt 3 of 3): " + retry + r.final_error +
                                 detail;
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
  }
  EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

// The connection breaks while the envelope is on its way: the service may
// have taken it, so it is never sent a second time.
TEST(Retries, AnImportBrokenOffMidBodyIsNeverSentAgain) {
  TempDir dir;
  // Large enough that the body is still being sent when the connection breaks.
  const std::string xml = dir.write("staff.xml", "<a>" + std::string(4 << 20, 'x') + "</a>\n");
  ScriptedReply reset;
  reset.reset_after_body_bytes = 64 * 1024;
  const ScriptedServer server({reset, scripted_import_accepted()});
  const RunResult run =
      run_qdm(import_args(server.base_url(), xml, {"--retry", "3", "--retry-delay", "0"}));
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.rfind("ERROR: Unable to import: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("Retrying"), std::string::npos) << run.err;
  const std::vector<ScriptedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests.front().complete);
  EXPECT_GE(requests.front().body.size(), 64u * 1024);
}

}  // namespace
