// Smoke tests of the stand-in service and the loopback proxy, driven by libcurl
// the way the client drives them.
#include "standin/standin_service.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/soap_body.h"
#include "support/case_name.h"

namespace {

using qdm_standin::StandinService;

// Skip reason handed to QDM_SKIP_ON_WINDOWS at the start of each test here.
constexpr const char* STANDIN_ITSELF = "tests the stand-in service, not the program";

// Sent as the Content-Type of POSTs and also expected back on the default import answer.
constexpr const char* kSoapType = "application/soap+xml; charset=utf-8";

// What one call of perform() should do. An empty string leaves the matching libcurl option unset;
// post_body is an optional instead, so that even a body of zero bytes still makes the request a
// POST.
struct Transfer {
  std::string url{};
  std::optional<std::string> post_body{};
  std::string ca_bundle{};
  std::string userpwd{};
  std::string proxy{};
  std::string proxy_userpwd{};
  bool follow = false;
};

// What came of a transfer. A status of 0 means that no HTTP response arrived, as when the server
// closes the connection unanswered; code then tells why.
struct Outcome {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;
  std::string body;
  std::string content_type;
};

// Write callback for both headers and body. libcurl treats a return value other than the number of
// bytes offered as a write error and aborts the transfer, so the full size * count is returned.
size_t append_to(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Runs one transfer on a fresh handle, so cookies, credentials and open connections never carry
// over from one call to the next. Failures are not thrown or asserted here: the caller has to
// check code before relying on the rest of the outcome.
Outcome perform(const Transfer& transfer) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  // libcurl keeps only a pointer to this list, so it has to live until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, (std::string("Content-Type: ") + kSoapType).c_str()),
      &curl_slist_free_all);
  Outcome outcome;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &outcome.body);
  // Called for the header lines of every response in the transfer, so after a followed redirect
  // the text holds the headers of both answers, one after the other.
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append_to);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &outcome.headers);
  // Setting this option switches on libcurl's cookie engine. Without it a cookie set by a redirect
  // would be dropped and the follow-up request would not carry it.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, transfer.follow ? 1L : 0L);
  if (transfer.post_body) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // The body is not copied by libcurl; it stays valid because transfer outlives the call. The
    // explicit size keeps libcurl from measuring the body with strlen, and the LARGE variant takes
    // sizes beyond 2 GB.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.post_body->c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.post_body->size()));
  }
  // Without a bundle libcurl falls back to its default trust store, which does not know the
  // throw-away certificate. The HTTPS test relies on this for its failing transfer.
  if (!transfer.ca_bundle.empty())
    curl_easy_setopt(handle, CURLOPT_CAINFO, transfer.ca_bundle.c_str());
  if (!transfer.userpwd.empty())
    curl_easy_setopt(handle, CURLOPT_USERPWD, transfer.userpwd.c_str());
  if (!transfer.proxy.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, transfer.proxy.c_str());
  if (!transfer.proxy_userpwd.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, transfer.proxy_userpwd.c_str());
  }
  outcome.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  // The text belongs to the handle and is null when the response had no Content-Type, so it is
  // checked and then copied before the handle is freed.
  const char* content_type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) outcome.content_type = content_type;
  return outcome;
}

// The length is narrowed to 32 bits, so payloads must stay below 2 GiB.
std::string base64(const std::string& bytes) {
  return base64_encode(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one generator step, and a shorter result is a prefix of a longer one. Zero
// bytes and invalid text can occur, which suits a test of binary payloads.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The payloads of one import. The zip is no real archive; the tests only compare its bytes and
// size. The ampersand in the file travels as Base64, so it needs no XML escaping. Tests that need
// a large upload replace file and keep the default zip.
struct ImportFixture {
  std::string file = "Name;Department\nAda;R&D\n";
  std::string zip = random_bytes(300);
};

// Laid out as the client lays it out; the Base64 texts carry line feeds.
std::string import_envelope(const ImportFixture& data) {
  // Comments and SendStatusMail are not set here, so they keep the values ExpectedEnvelope gives
  // them; the decoding test checks what arrives for both.
  qdm_test::ExpectedEnvelope envelope;
  envelope.password = "s3cret";
  envelope.title = "staff.csv";
  envelope.import_type = "EMPLOYEE";
  envelope.application_uri = "https://employeeapp-demo.example/Public/Import/HTTPInterface";
  envelope.file_name = "staff.xml";
  envelope.file_base64 = base64(data.file);
  envelope.with_zip = true;
  envelope.zip_name = "docs.zip";
  envelope.zip_base64 = base64(data.zip);
  return envelope.text();
}

// The count is that of the decoded File alone, not of the envelope or the zip. The default fixture
// has 16 + 8 = 24 bytes in its two lines, so the text reads "Import accepted: 24 bytes" although a
// zip of 300 bytes comes along.
std::string accepted_message(std::size_t bytes) {
  return "<ResultMessage>Import accepted: " + std::to_string(bytes) + " bytes</ResultMessage>";
}

// Follows one import through the service: first the answer the client sees, then the record the
// service made of the request.
TEST(StandinService, DecodesImportEnvelopeAndAcceptsIt) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(false);
  const ImportFixture data;
  const std::string envelope = import_envelope(data);
  const Outcome outcome =
      perform({.url = service.base_url() + "/quorvia.WebImport.Stable/HttpImport.asmx",
               .post_body = envelope});

  ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.content_type, kSoapType);
  EXPECT_NE(outcome.body.find("<StatusCode>200</StatusCode>"), std::string::npos);
  EXPECT_NE(outcome.body.find(accepted_message(data.file.size())), std::string::npos);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/quorvia.WebImport.Stable/HttpImport.asmx");
  // The odd spelling checks that the lookup ignores case. REMOTE_ADDR was never sent by the
  // client, so the record must not show it as a header.
  EXPECT_EQ(request.header("content-TYPE"), kSoapType);
  EXPECT_EQ(request.header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(request.body, envelope);
  EXPECT_EQ(request.body_size, envelope.size());
  // The maps are compared whole, so an extra element fails the test just as a missing or wrong one
  // does.
  const std::map<std::string, std::string> expected = {
      {"AuthenticationKey", "s3cret"},
      {"Title", "staff.csv"},
      {"Comments", ""},
      {"ImportType", "EMPLOYEE"},
      {"SendStatusMail", "false"},
      {"ApplicationUri", "https://employeeapp-demo.example/Public/Import/HTTPInterface"},
      {"Filename", "staff.xml"},
      {"File", data.file},
      {"ZipFilename", "docs.zip"},
      {"ZipFile", data.zip},
  };
  EXPECT_EQ(request.decoded, expected);
  EXPECT_EQ(request.decoded_sizes.at("ZipFile"), data.zip.size());
}

// All cases share one service and run in order, each configuration replacing the one before.
// "reset" has to stay behind the others, since it proves that the default answer returns after a
// changed one.
TEST(StandinService, AnswersImportsAsConfigured) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  struct Case {
    const char* name;
    std::function<void(StandinService&)> configure;
    CURLcode code;
    long status;
    std::string body_part;
  };
  const ImportFixture data;
  // In the first row 500 is the StatusCode inside the SOAP answer, while the HTTP status stays
  // 200. The line break and indentation in the expected text are part of the match. A connection
  // closed before any byte arrives shows up as CURLE_GOT_NOTHING with status 0.
  const std::vector<Case> cases = {
      {"status and message", [](StandinService& s) { s.reply_with_status("500", "Invalid data"); },
       CURLE_OK, 200,
       "<StatusCode>500</StatusCode>\n        <ResultMessage>Invalid data</ResultMessage>"},
      {"html page",
       [](StandinService& s) { s.reply_with_body(503, "text/html", "<html>down</html>"); },
       CURLE_OK, 503, "<html>down</html>"},
      {"empty body", [](StandinService& s) { s.reply_with_body(200, "text/plain", ""); }, CURLE_OK,
       200, ""},
      {"broken connection", [](StandinService& s) { s.reply_with_broken_connection(); },
       CURLE_GOT_NOTHING, 0, ""},
      {"reset", [](StandinService& s) { s.reset_reply(); }, CURLE_OK, 200,
       accepted_message(data.file.size())},
  };
  StandinService service(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.configure(service);
    const Outcome outcome = perform(
        {.url = service.base_url() + "/svc/HttpImport.asmx", .post_body = import_envelope(data)});
    EXPECT_EQ(outcome.code, c.code) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.status, c.status);
    // Searching for an empty text succeeds in any body, so these cases need a comparison that
    // proves nothing was received.
    if (c.body_part.empty()) {
      EXPECT_EQ(outcome.body, "");
    } else {
      EXPECT_NE(outcome.body.find(c.body_part), std::string::npos) << outcome.body;
    }
  }
  // The import whose connection was broken counts too: it is recorded although it got no answer.
  EXPECT_EQ(service.requests().size(), cases.size());
}

// The file has 3 << 20 = 3145728 bytes, which makes 4194304 Base64 characters before line feeds.
// The sizes must come out exact although neither the body nor the decoded payloads are kept.
TEST(StandinService, CountsPayloadsWithoutKeepingBodies) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(false);
  service.keep_bodies(false);
  const ImportFixture data{.file = random_bytes(3 << 20)};
  const std::string envelope = import_envelope(data);
  const Outcome outcome =
      perform({.url = service.base_url() + "/svc/HttpImport.asmx", .post_body = envelope});

  ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
  EXPECT_NE(outcome.body.find(accepted_message(data.file.size())), std::string::npos);
  const auto request = service.requests().at(0);
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.body_size, envelope.size());
  EXPECT_EQ(request.decoded_sizes.at("File"), data.file.size());
  EXPECT_EQ(request.decoded_sizes.at("ZipFile"), data.zip.size());
  // Only the payload bytes are left out of decoded; short fields such as the file names are still
  // there.
  EXPECT_EQ(request.decoded.count("File"), 0u);
  EXPECT_EQ(request.decoded.at("Filename"), "staff.xml");
  EXPECT_EQ(request.decoded.at("ZipFilename"), "docs.zip");
}

// Tags split across pieces must be found as in one piece.
TEST(StandinSoapBody, ScanOfSinglePiecesMatchesTheKeptBody) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  const ImportFixture data;
  const std::string envelope = import_envelope(data);
  qdm_standin::SoapBodyRecorder kept(true);
  qdm_standin::SoapBodyRecorder scanned(false);
  kept.append(envelope);
  // One byte per call is the hardest split: every tag and every Base64 group is cut at each
  // possible place.
  for (const char byte : envelope) scanned.append(std::string_view(&byte, 1));

  auto kept_fields = kept.finish().fields;
  const auto scanned_result = scanned.finish();
  // The keeping recorder also stores the payload bytes, which the scanning one leaves out. They
  // are removed before the maps are compared; the payloads are still checked through
  // decoded_sizes.
  kept_fields.decoded.erase("File");
  kept_fields.decoded.erase("ZipFile");
  EXPECT_EQ(scanned_result.size, envelope.size());
  EXPECT_EQ(scanned_result.fields.decoded, kept_fields.decoded);
  EXPECT_EQ(scanned_result.fields.decoded_sizes, kept_fields.decoded_sizes);
}

// The certificate has to pass for both names it carries, the address and localhost, when its own
// bundle is the trust anchor, and to fail without that bundle.
TEST(StandinService, ServesHttpsVerifiedOnlyWithItsCaBundle) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(true);
  service.serve_file("/ping", "pong", "text/plain");
  // rfind with start position 0 can only match at the beginning, so this is a prefix test.
  ASSERT_EQ(service.base_url().rfind("https://127.0.0.1:", 0), 0u);
  const std::string local_name = "https://localhost:" + std::to_string(service.port()) + "/ping";

  for (const std::string& url : {service.base_url() + "/ping", local_name}) {
    const Outcome trusted = perform({.url = url, .ca_bundle = service.ca_bundle_path()});
    ASSERT_EQ(trusted.code, CURLE_OK) << url << ": " << curl_easy_strerror(trusted.code);
    EXPECT_EQ(trusted.body, "pong");
  }
  const Outcome untrusted = perform({.url = service.base_url() + "/ping"});
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
  // The refused client gives up during the TLS handshake, before it sends a request, so only the
  // two verified transfers are recorded.
  EXPECT_EQ(service.requests().size(), 2u);
}

// One request and its expected answer; path and userpwd together also form the test's name.
struct GuardCase {
  const char* path;
  const char* userpwd;
  long status;
  const char* body;
};
// The first three rows ask for the guarded file with no, wrong and right credentials. The fourth
// shows that the guard belongs to one file and that a file can have its own status; the last, that
// valid credentials do not turn an unknown path into anything but 404.
const GuardCase GUARD_CASES[] = {
    {"/export/staff.csv", "", 401, "Unauthorized\n"},
    {"/export/staff.csv", "demo:wrong", 401, "Unauthorized\n"},
    {"/export/staff.csv", "demo:pw", 200, "a;b\n"},
    {"/export/moved.csv", "", 204, ""},
    {"/export/unknown.csv", "demo:pw", 404, "Not found\n"},
};

class StandinServedFile : public testing::TestWithParam<GuardCase> {};

TEST_P(StandinServedFile, IsGuardedWithBasicAuth) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  const GuardCase& c = GetParam();
  StandinService service(false);
  service.serve_file("/export/staff.csv", "a;b\n", "text/csv",
                     qdm_standin::BasicAuth{"demo", "pw"});
  service.serve_file("/export/moved.csv", "", "text/csv", std::nullopt, 204);
  const Outcome outcome = perform({.url = service.base_url() + c.path, .userpwd = c.userpwd});
  ASSERT_EQ(outcome.code, CURLE_OK);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.body, c.body);
  // Comparing the two truth values checks both directions: the challenge must be there with a 401
  // and must be absent otherwise.
  EXPECT_EQ(outcome.headers.find("WWW-Authenticate: Basic realm=\"quorvia\"") != std::string::npos,
            c.status == 401);
}

// GoogleTest needs unique names within a suite. Three rows share a path, so the credentials are
// part of the name.
INSTANTIATE_TEST_SUITE_P(Cases, StandinServedFile, testing::ValuesIn(GUARD_CASES),
                         [](const auto& info) {
                           return qdm_test::case_name({info.param.path, info.param.userpwd});
                         });

// Code 307 makes libcurl repeat the POST with its body at the new path; the second redirect uses
// the default 302 with a GET. Each chain leaves two records, so indexes 0 and 1 belong to the
// import, 2 and 3 to the download.
TEST(StandinService, RedirectSetsACookieThatTheFollowUpCarries) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(false);
  service.add_redirect("/old/HttpImport.asmx", "/new/HttpImport.asmx", "route=blue", 307);
  service.add_redirect("/export/start", "/export/data.csv", "sid=42");
  service.serve_file("/export/data.csv", "x;y\n", "text/csv");
  const ImportFixture data;

  const Outcome posted = perform({.url = service.base_url() + "/old/HttpImport.asmx",
                                  .post_body = import_envelope(data),
                                  .follow = true});
  const Outcome fetched = perform({.url = service.base_url() + "/export/start", .follow = true});

  EXPECT_NE(posted.body.find(accepted_message(data.file.size())), std::string::npos);
  EXPECT_EQ(fetched.body, "x;y\n");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/new/HttpImport.asmx");
  EXPECT_EQ(requests[1].header("Cookie"), "route=blue");
  EXPECT_EQ(requests[1].decoded.at("File"), data.file);
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].target, "/export/data.csv");
  // An exact match also shows that the cookie of the import chain did not leak into this one.
  EXPECT_EQ(requests[3].header("Cookie"), "sid=42");
}

// Over a megabyte, so libcurl waits for "100 Continue" through the proxy.
TEST(LoopbackProxy, ForwardsToTheTargetAndRecordsProxyCredentials) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(false);
  const qdm_standin::LoopbackProxy proxy(qdm_standin::ProxyCredentials{"carol", "pr0xy"});
  // 1500000 bytes become 2000000 Base64 characters, well over the megabyte needed here.
  const ImportFixture data{.file = random_bytes(1500000)};
  const std::string url = service.base_url() + "/svc/HttpImport.asmx";

  const Outcome outcome = perform({.url = url,
                                   .post_body = import_envelope(data),
                                   .proxy = proxy.address(),
                                   .proxy_userpwd = "carol:pr0xy"});

  ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
  EXPECT_NE(outcome.body.find(accepted_message(data.file.size())), std::string::npos);
  const auto proxied = proxy.requests();
  ASSERT_EQ(proxied.size(), 1u);
  // For plain HTTP a client names the whole URL to a proxy, whereas the service must see only the
  // path.
  EXPECT_EQ(proxied[0].request_line, "POST " + url + " HTTP/1.1");
  EXPECT_EQ(proxied[0].proxy_authorization, "Basic " + std::string("Y2Fyb2w6cHIweHk="));
  const auto received = service.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/svc/HttpImport.asmx");
  // The proxy credentials are meant for the proxy alone and must be removed on the way, while
  // Expect has to pass through.
  EXPECT_EQ(received[0].header("Proxy-Authorization"), std::nullopt);
  EXPECT_EQ(received[0].header("Expect"), "100-continue");
  EXPECT_EQ(received[0].decoded.at("File"), data.file);
}

// A 407 is a complete HTTP answer, so libcurl reports success and only the status shows the
// refusal. The proxy records both refused requests, and none may reach the service.
TEST(LoopbackProxy, RejectsMissingOrWrongCredentials) {
  QDM_SKIP_ON_WINDOWS(STANDIN_ITSELF);
  StandinService service(false);
  const qdm_standin::LoopbackProxy proxy(qdm_standin::ProxyCredentials{"carol", "pr0xy"});
  for (const char* credentials : {"", "carol:guess"}) {
    SCOPED_TRACE(credentials);
    const Outcome outcome = perform({.url = service.base_url() + "/svc/HttpImport.asmx",
                                     .post_body = import_envelope(ImportFixture{}),
                                     .proxy = proxy.address(),
                                     .proxy_userpwd = credentials});
    ASSERT_EQ(outcome.code, CURLE_OK) << curl_easy_strerror(outcome.code);
    EXPECT_EQ(outcome.status, 407);
    EXPECT_NE(outcome.headers.find("Proxy-Authenticate: Basic"), std::string::npos);
  }
  EXPECT_EQ(proxy.requests().size(), 2u);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
