// Where redirects may lead an import or an export, and what the redirected
// requests carry.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"
#include "support/case_name.h"

namespace {

using namespace qdm_test;
using qdm_standin::RecordedRequest;
using qdm_standin::StandinService;

// Served as /open.xml by tls_ and plain_. An export that gets through is compared with it byte for
// byte.
constexpr const char* DOCUMENT = "<list/>\n";

// One stand-in over TLS and two over plain HTTP, all on 127.0.0.1; the TLS
// one also answers as "localhost", which is another host to the client.
class Redirects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_ = new StandinService(true);
    plain_ = new StandinService(false);
    other_port_ = new StandinService(false);
    for (StandinService* service : {tls_, plain_}) service->serve_file("/open.xml", DOCUMENT);
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete plain_;
    delete other_port_;
  }
  void SetUp() override {
    for (StandinService* service : {tls_, plain_, other_port_}) service->clear_requests();
    trusting_.env["QDM_CA_BUNDLE"] = tls_->ca_bundle_path();
  }

  static std::string tls_url(const std::string& path) { return tls_->base_url() + path; }
  static std::string plain_url(const std::string& path) { return plain_->base_url() + path; }
  static std::string other_port_url(const std::string& path) {
    return other_port_->base_url() + path;
  }
  // Leads to the same server and port as tls_url(); only the host name differs. A redirect that is
  // followed here therefore shows up in the request list of tls_.
  static std::string other_host_url(const std::string& path) {
    return "https://localhost:" + std::to_string(tls_->port()) + path;
  }

  // The user, the password and the file are the same for every import, so a test can look for them
  // in whatever request the redirect produced.
  RunResult import_to(const std::string& service_url) {
    return run_qdm({"--svc-url", service_url, "import:employee", "-u", "demo", "-p", "S3cr3t",
                    "staffing-xml", xml_},
                   trusting_);
  }
  // Every export of a test goes to the same out.xml.
  RunResult export_from(const std::string& url) {
    return run_qdm({"export", url, dir_.file("out.xml"), "-F"}, trusting_);
  }

  // Keeps the recorded order, so one comparison of the result checks the number of requests, their
  // paths and their sequence.
  static std::vector<std::string> targets(const StandinService& service) {
    std::vector<std::string> result;
    for (const RecordedRequest& request : service.requests()) result.push_back(request.target);
    return result;
  }

  static StandinService* tls_;
  static StandinService* plain_;
  static StandinService* other_port_;
  RunOptions trusting_;
  TempDir dir_;
  // Uses dir_, which must stay declared above it: members are initialized in the order of their
  // declaration.
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
};

StandinService* Redirects::tls_ = nullptr;
StandinService* Redirects::plain_ = nullptr;
StandinService* Redirects::other_port_ = nullptr;

struct ImportRedirectCase {
  bool over_tls;     // which stand-in the service URL names
  std::string path;  // of the service URL
  std::string err;
  std::vector<std::string> tls_targets;
  std::vector<std::string> plain_targets;
};
// Two different checks show in the messages. A change of host or port is refused as another host,
// while a step from https to http ends with libcurl's own protocol error. In every case only the
// first path is requested.
const ImportRedirectCase IMPORT_REDIRECT_CASES[] = {
    {true,
     "/cross/HttpImport.asmx",
     "ERROR: Unable to import: Redirect to another host refused\n",
     {"/cross/HttpImport.asmx"},
     {}},
    {true,
     "/down/HttpImport.asmx",
     "ERROR: Unable to import: Unsupported protocol\n"
     "  Protocol \"http\" not supported or disabled in libcurl\n",
     {"/down/HttpImport.asmx"},
     {}},
    // Another port is another server, whatever the scheme.
    {false,
     "/up/HttpImport.asmx",
     "ERROR: Unable to import: Redirect to another host refused\n",
     {},
     {"/up/HttpImport.asmx"}},
    {false,
     "/port/HttpImport.asmx",
     "ERROR: Unable to import: Redirect to another host refused\n",
     {},
     {"/port/HttpImport.asmx"}},
    {false,
     "/away/HttpImport.asmx",
     "ERROR: Unable to import: Redirect to another host refused\n",
     {},
     {"/away/HttpImport.asmx"}},
};

class ImportRedirect : public Redirects, public testing::WithParamInterface<ImportRedirectCase> {};

// All the redirects are registered for every case, and the case only picks where the import
// starts. No expected list contains /in/HttpImport.asmx, the place where the body would land if a
// redirect were followed.
TEST_P(ImportRedirect, BodyNeverLeavesItsHostOrHttps) {
  tls_->add_redirect("/cross/HttpImport.asmx", other_host_url("/in/HttpImport.asmx"), "a=1", 307);
  tls_->add_redirect("/down/HttpImport.asmx", plain_url("/in/HttpImport.asmx"), "a=1", 308);
  // Together with /back this forms a way from http to https and down again. The import is refused
  // at the first step, so /back must not appear in the list of tls_ either.
  plain_->add_redirect("/up/HttpImport.asmx", tls_url("/back/HttpImport.asmx"), "a=1", 302);
  tls_->add_redirect("/back/HttpImport.asmx", plain_url("/in/HttpImport.asmx"), "a=1", 302);
  plain_->add_redirect("/port/HttpImport.asmx", other_port_url("/in/HttpImport.asmx"), "a=1", 307);
  plain_->add_redirect("/away/HttpImport.asmx",
                       "http://localhost:" + std::to_string(plain_->port()) + "/in/HttpImport.asmx",
                       "a=1", 307);
  const ImportRedirectCase& c = GetParam();
  const std::string service_url = c.over_tls ? tls_url(c.path) : plain_url(c.path);
  const RunResult run = import_to(service_url);
  EXPECT_EQ(run.status, 2) << service_url;
  EXPECT_EQ(run.err, c.err) << service_url;
  EXPECT_EQ(targets(*tls_), c.tls_targets) << service_url;
  EXPECT_EQ(targets(*plain_), c.plain_targets) << service_url;
  EXPECT_TRUE(other_port_->requests().empty()) << service_url;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportRedirect, testing::ValuesIn(IMPORT_REDIRECT_CASES),
                         [](const auto& info) {
                           // The search for the slash starts at 1 to skip the leading one. In
                           // "/cross/HttpImport.asmx" it finds position 6, which leaves "/cross"
                           // as the second part of the name beside the scheme.
                           return case_name(
                               {info.param.over_tls ? "https" : "http",
                                info.param.path.substr(0, info.param.path.find('/', 1))});
                         });

// The counterpart of the refusals above: with scheme, host and port unchanged an import is
// followed. By default libcurl turns a POST into a GET on 301 and 302, so the method is checked
// for those two as well as for 308.
TEST_F(Redirects, SameHostRedirectsKeepThePostAndTheCookie) {
  tls_->add_redirect("/same/HttpImport.asmx", tls_url("/in/HttpImport.asmx"), "route=b", 308);
  for (int status : {301, 302}) {
    const std::string moved = "/moved" + std::to_string(status) + "/HttpImport.asmx";
    plain_->add_redirect(moved, plain_url("/in/HttpImport.asmx"), "route=b", status);
  }
  const std::pair<StandinService*, std::string> runs[] = {
      {tls_, tls_url("/same/HttpImport.asmx")},
      {plain_, plain_url("/moved301/HttpImport.asmx")},
      {plain_, plain_url("/moved302/HttpImport.asmx")},
  };
  for (const auto& [service, service_url] : runs) {
    // plain_ takes two of the runs. Without clearing, the second would find four requests instead
    // of two.
    service->clear_requests();
    const RunResult run = import_to(service_url);
    ASSERT_EQ(run.status, 0) << service_url << "\n" << run.err;
    const auto requests = service->requests();
    // One request for the redirect and one for its target. This has to stop the test on failure,
    // since the last request is used below.
    ASSERT_EQ(requests.size(), 2u) << service_url;
    const RecordedRequest& landed = requests.back();
    EXPECT_EQ(landed.method, "POST") << service_url;
    EXPECT_EQ(landed.target, "/in/HttpImport.asmx") << service_url;
    EXPECT_EQ(landed.header("Cookie"), "route=b") << service_url;
    EXPECT_EQ(landed.decoded.at("AuthenticationKey"), "S3cr3t") << service_url;
  }
}

// Exports are freer than imports: they may change host and may go from http to https. What they
// may not do is go from https to http, neither directly nor after having started on http.
TEST_F(Redirects, ExportFollowsHttpsOnlyToHttps) {
  tls_->add_redirect("/down.xml", plain_url("/open.xml"), "a=1");
  tls_->add_redirect("/across.xml", other_host_url("/open.xml"), "a=1");
  plain_->add_redirect("/up.xml", tls_url("/back.xml"), "a=1");
  tls_->add_redirect("/back.xml", plain_url("/open.xml"), "a=1");
  RunResult run = export_from(tls_url("/down.xml"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "ERROR: Unable to export data: Unsupported protocol\n"
            "  Protocol \"http\" not supported or disabled in libcurl\n");
  // Checked before the next run, which itself starts on plain_.
  EXPECT_TRUE(plain_->requests().empty());

  run = export_from(plain_url("/up.xml"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ERROR: Unable to export data: Redirect from https to http refused\n");
  EXPECT_EQ(targets(*plain_), std::vector<std::string>{"/up.xml"});
  // Nothing is cleared between the runs of this test, so the request of the first run still heads
  // the list. /back.xml shows that the step up to https was taken and only the way down refused.
  EXPECT_EQ(targets(*tls_), (std::vector<std::string>{"/down.xml", "/back.xml"}));

  run = export_from(tls_url("/across.xml"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir_.file("out.xml")), DOCUMENT);
}

// An export has no check for a path it has already seen, as an import has; the limit alone ends
// the loop.
TEST_F(Redirects, ExportLoopsEndAfterThirtyRedirects) {
  tls_->add_redirect("/loop.xml", "/loop.xml", "a=1");
  const RunResult run = export_from(tls_url("/loop.xml"));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "ERROR: Unable to export data: Number of redirects hit maximum amount\n"
            "  Maximum (30) redirects followed\n");
  // The first request plus the 30 redirects that were followed.
  EXPECT_EQ(tls_->requests().size(), 31u);
}

// Each redirect of an import sends the password and the whole file again.
struct ImportRedirectChainCase {
  std::string name;
  std::string start;  // first path on the plain stand-in
  int status;
  std::string err;
  std::vector<std::string> posted;  // paths that received the envelope, in order
};

std::string hop(int number) { return "/hop" + std::to_string(number) + "/HttpImport.asmx"; }

// Both ends are included: hops(2, 7) gives six paths, from hop2 to hop7.
std::vector<std::string> hops(int first, int last) {
  std::vector<std::string> paths;
  for (int number = first; number <= last; ++number) paths.push_back(hop(number));
  return paths;
}

// The limit is tested from both sides. From hop2 it takes five redirects to reach hop7, so six
// paths get the envelope and the import succeeds. From hop1 it would take six: the fifth lands on
// hop6, whose redirect is no longer followed. A loop is refused before a path gets the envelope
// twice, so /b is posted to but /a is not posted to again.
const ImportRedirectChainCase IMPORT_REDIRECT_CHAIN_CASES[] = {
    {"itself",
     "/self/HttpImport.asmx",
     2,
     "ERROR: Unable to import: Redirect loop refused\n",
     {"/self/HttpImport.asmx"}},
    {"back_and_forth",
     "/a/HttpImport.asmx",
     2,
     "ERROR: Unable to import: Redirect loop refused\n",
     {"/a/HttpImport.asmx", "/b/HttpImport.asmx"}},
    {"five", hop(2), 0, "", hops(2, 7)},
    {"six", hop(1), 2,
     "ERROR: Unable to import: Number of redirects hit maximum amount\n"
     "  Maximum (5) redirects followed\n",
     hops(1, 6)},
};

class ImportRedirectChain : public Redirects,
                            public testing::WithParamInterface<ImportRedirectChainCase> {};

TEST_P(ImportRedirectChain, FollowsAtMostFiveAndNeverReturns) {
  plain_->add_redirect("/self/HttpImport.asmx", "/self/HttpImport.asmx", "a=1", 307);
  plain_->add_redirect("/a/HttpImport.asmx", "/b/HttpImport.asmx", "a=1", 307);
  plain_->add_redirect("/b/HttpImport.asmx", "/a/HttpImport.asmx", "a=1", 307);
  // hop1 to hop7, each a redirect to the next; hop7 takes the import.
  for (int number = 1; number < 7; ++number) {
    plain_->add_redirect(hop(number), hop(number + 1), "a=1", 307);
  }
  const ImportRedirectChainCase& c = GetParam();
  const RunResult run = import_to(plain_url(c.start));
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(run.err, c.err);
  const auto requests = plain_->requests();
  EXPECT_EQ(targets(*plain_), c.posted);
  // The intermediate paths must get the full POST too, not only the last one.
  for (const RecordedRequest& request : requests) {
    EXPECT_EQ(request.method, "POST") << request.target;
    EXPECT_EQ(request.decoded.at("AuthenticationKey"), "S3cr3t") << request.target;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportRedirectChain, testing::ValuesIn(IMPORT_REDIRECT_CHAIN_CASES),
                         [](const auto& info) { return info.param.name; });

TEST_F(Redirects, RefererNeverCarriesTheUsersCredentials) {
  plain_->add_redirect("/ref.xml",
                       "http://localhost:" + std::to_string(plain_->port()) + "/open.xml", "a=1");
  tls_->add_redirect("/ref.xml", other_host_url("/open.xml"), "a=1");
  for (StandinService* service : {plain_, tls_}) {
    const std::string scheme = service == tls_ ? "https://" : "http://";
    // Kept apart from the scheme so that the credentials can go between the two for the run and be
    // left out of the expected Referer.
    const std::string address = "127.0.0.1:" + std::to_string(service->port()) + "/ref.xml";
    const RunResult run = export_from(scheme + "bob:pw@" + address);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u) << scheme;
    for (const RecordedRequest& request : requests) {
      EXPECT_EQ(request.header("Referer"), scheme + address) << request.target;
    }
    EXPECT_TRUE(requests[0].header("Authorization").has_value());
    // The credentials belong to the host they were given for, so the request to localhost must go
    // without them.
    EXPECT_FALSE(requests[1].header("Authorization").has_value());
  }
}

}  // namespace
