// HTTPS imports and exports through a real forward proxy that demands Basic
// credentials and tunnels with CONNECT.
#include <gtest/gtest.h>

#include <memory>

#include "e2e/e2e_support.h"
#include "e2e/tinyproxy_peer.h"
#include "standin/standin_service.h"

namespace {

using namespace qdm_test;
using qdm_standin::BasicAuth;
using qdm_standin::StandinService;

// Served at /locked.xml and compared with the exported file afterwards, so both ends of the export
// test depend on this one constant.
constexpr const char* DOCUMENT = "<list><item>1</item></list>\n";

// The service has to exist first, because the proxy is started with its port. Runs then reach the
// service through the proxy, and the tests read both sides: the service's recorded requests and
// the proxy's log.
class ThroughTinyproxy : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.serve_file("/locked.xml", DOCUMENT, "application/xml", BasicAuth{"demo", "pw"});
    std::string why_not;
    proxy_ = TinyproxyPeer::start({"agent", "s3cret", service_.port()}, why_not);
    // A proxy that cannot start skips the test with the reason. The skip leaves SetUp at once, so
    // no test body runs with a null proxy_.
    if (!proxy_) GTEST_SKIP() << why_not;
    trusting_.env["QDM_CA_BUNDLE"] = service_.ca_bundle_path();
  }

  RunResult import(const std::string& proxy_auth) {
    std::vector<std::string> args{"--svc-url", service_.base_url(), "--proxy", proxy_->address()};
    // An empty proxy_auth leaves the option out altogether, which is how a test runs without proxy
    // credentials.
    if (!proxy_auth.empty()) args.insert(args.end(), {"--proxy-auth", proxy_auth});
    args.insert(args.end(), {"import:employee", "-u", "demo", "-p", "pw", "staffing-xml", xml_});
    return run_qdm(args, trusting_);
  }

  // The start of the request line that the proxy logs for a tunnel. The service's port in it ties
  // the log entry to this test's service.
  std::string tunnel_request() const {
    return "CONNECT 127.0.0.1:" + std::to_string(service_.port());
  }

  StandinService service_{true};
  std::unique_ptr<TinyproxyPeer> proxy_;
  RunOptions trusting_;
  TempDir dir_;
  // Written through dir_, so dir_ must stay declared above it.
  std::string xml_ = dir_.write("staff.xml", "<a>1</a>\n");
};

TEST_F(ThroughTinyproxy, ImportTravelsThroughTheTunnel) {
  const RunResult run = import("agent:s3cret");
  ASSERT_EQ(run.status, 0) << run.err << proxy_->log();
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].decoded.at("AuthenticationKey"), "pw");
  // The proxy credentials belong to the CONNECT request. The request inside the tunnel must reach
  // the service without them.
  EXPECT_FALSE(requests[0].header("Proxy-Authorization").has_value());
  EXPECT_NE(proxy_->log().find(tunnel_request()), std::string::npos) << proxy_->log();
}

TEST_F(ThroughTinyproxy, ExportTravelsThroughTheTunnelWithTheUsersCredentials) {
  const std::string output = dir_.file("out.xml");
  const RunResult run =
      run_qdm({"--proxy", proxy_->address(), "--proxy-auth", "agent:s3cret", "export",
               service_.base_url() + "/locked.xml", output, "-u", "demo", "-p", "pw"},
              trusting_);
  ASSERT_EQ(run.status, 0) << run.err << proxy_->log();
  EXPECT_EQ(read_file(output), DOCUMENT);
  EXPECT_NE(proxy_->log().find(tunnel_request()), std::string::npos) << proxy_->log();
}

// tinyproxy asks for credentials with 407 and refuses wrong ones with 401;
// either refusal of the tunnel is a transfer failure, and nothing arrives.
TEST_F(ThroughTinyproxy, RefusedProxyCredentialsAreATransferFailure) {
  for (const std::string& proxy_auth : {std::string("agent:wrong"), std::string()}) {
    const RunResult run = import(proxy_auth);
    EXPECT_EQ(run.status, 2) << proxy_auth;
    EXPECT_EQ(run.err.rfind("ERROR: Unable to import: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("Internal error"), std::string::npos) << run.err;
    // The detail says it was the proxy that refused, not the service.
    EXPECT_NE(run.err.find("\n  CONNECT tunnel failed, response 40"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n  The proxy refused to open the connection to the server: check "
                           "--proxy and --proxy-auth\n"),
              std::string::npos)
        << run.err;
  }
  // Checked after the loop, so it covers both runs: wrong credentials and none.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
