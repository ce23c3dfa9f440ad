// Time limits of a transfer and the certificates it trusts.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

#include "e2e/e2e_support.h"
#include "standin/silent_listener.h"
#include "standin/standin_service.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::SilentListener;
using qdm_standin::StandinService;

// A run against a peer that never answers: the peer, the scratch directory,
// and the arguments built from them.
struct SilentPeerCase {
  // Becomes the last part of the generated test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  // Decides the stage at which the run hangs: with the connection accepted, a plain HTTP request
  // can be sent and only the reply is lacking; with the connection never completed, nothing can be
  // sent.
  SilentListener::Mode mode;
  // A function rather than a ready list, because the peer's URL and the scratch directory exist
  // only once the test body runs. Calling it may also write the input file. A plain function
  // pointer is enough as long as the lambdas capture nothing.
  std::vector<std::string> (*args)(const std::string& base_url, const TempDir& dir);
  // A regular expression. libcurl names the milliseconds, and while connecting
  // its wording depends on which of its steps noticed the time was up.
  std::string err;
};
// Each pattern must cover the whole of standard error, so a missing or additional line fails the
// case. Only the import whose request went out expects the warning about sending the file again;
// the import stuck in its handshake must not print it.
const SilentPeerCase SILENT_PEER_CASES[] = {
    {"import_max_time", SilentListener::Mode::kAcceptsAndStaysSilent,
     [](const std::string& base_url, const TempDir& dir) {
       return std::vector<std::string>{"--max-time",
                                       "1",
                                       "--svc-url",
                                       base_url,
                                       "import:employee",
                                       "-u",
                                       "demo",
                                       "-p",
                                       "pw",
                                       "staffing-xml",
                                       dir.write("staff.xml", "<a/>")};
     },
     "ERROR: Unable to import: Timeout was reached\n"
     "  Operation timed out after [0-9]+ milliseconds with 0 bytes received\n"
     "  The transfer took longer than the time limit of --max-time\n"
     "  The request was sent: the service may have imported the file; check there before "
     "sending it again\n"},
    {"export_max_time", SilentListener::Mode::kAcceptsAndStaysSilent,
     [](const std::string& base_url, const TempDir& dir) {
       // Here the option follows the operands and takes a fraction of a second, while the import
       // case above puts it first with a whole number.
       return std::vector<std::string>{"export", base_url + "/x.xml", dir.file("out.xml"),
                                       "--max-time", "0.5"};
     },
     "ERROR: Unable to export data: Timeout was reached\n"
     "  Operation timed out after [0-9]+ milliseconds with 0 bytes received\n"
     "  The transfer took longer than the time limit of --max-time\n"},
    {"export_connect_timeout", SilentListener::Mode::kNeverCompletesConnections,
     [](const std::string& base_url, const TempDir& dir) {
       return std::vector<std::string>{"--connect-timeout", "0.5", "export", base_url + "/x.xml",
                                       dir.file("out.xml")};
     },
     "ERROR: Unable to export data: Timeout was reached\n"
     "  .+\n"
     "  No connection to the server within the connect time limit \\(--connect-timeout\\)\n"},
    // The whole transfer's limit ends the connecting too when it is the sooner.
    {"export_max_time_while_connecting", SilentListener::Mode::kNeverCompletesConnections,
     [](const std::string& base_url, const TempDir& dir) {
       // No connect limit is passed, so the message has to name --max-time although the run is
       // still connecting when time runs out.
       return std::vector<std::string>{"--max-time", "0.5", "export", base_url + "/x.xml",
                                       dir.file("out.xml")};
     },
     "ERROR: Unable to export data: Timeout was reached\n"
     "  .+\n"
     "  The transfer took longer than the time limit of --max-time\n"},
    {"import_connect_timeout_during_the_handshake", SilentListener::Mode::kAcceptsAndStaysSilent,
     [](const std::string& base_url, const TempDir& dir) {
       std::string https_url = base_url;
       https_url.replace(0, 4, "https");
       return std::vector<std::string>{"--connect-timeout",
                                       "0.5",
                                       "--svc-url",
                                       https_url,
                                       "import:employee",
                                       "-u",
                                       "demo",
                                       "-p",
                                       "pw",
                                       "staffing-xml",
                                       dir.write("staff.xml", "<a/>")};
     },
     "ERROR: Unable to import: Timeout was reached\n"
     "  .+\n"
     "  No connection to the server within the connect time limit \\(--connect-timeout\\)\n"},
};

// An empty fixture that only carries the parameter. Its tests register under "Cases/TimeLimits",
// which is why the plain TEST further down can use the suite name TimeLimits without a clash of
// fixtures.
class TimeLimits : public testing::TestWithParam<SilentPeerCase> {};

TEST_P(TimeLimits, APeerThatNeverAnswersEndsTheTransfer) {
  const SilentPeerCase& c = GetParam();
  TempDir dir;
  // Must stay in scope until the run is over: the program needs a peer that holds the connection
  // open, not one that has gone away.
  const SilentListener peer(c.mode);
  const RunResult run = run_qdm(c.args(peer.base_url(), dir));
  EXPECT_EQ(run.status, 2) << c.err;
  // regex_match compares the entire text, and "." does not match a line end, so "  .+\n" in a
  // pattern stands for exactly one indented line of any wording.
  EXPECT_TRUE(std::regex_match(run.err, std::regex(c.err))) << run.err;
  // Matters for the export cases, which name this file as their output: a transfer that timed out
  // must not leave one behind. The import cases never name it.
  EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLimits, testing::ValuesIn(SILENT_PEER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// After a redirect the connection to the new host is a connection of its
// own: the handshake that never ends there is no stall of the transfer that
// already connected once.
TEST(TimeLimits, AHandshakeThatNeverEndsAfterARedirectIsAConnectTimeout) {
  // The first host is tried with and without TLS, since the first connection includes a completed
  // handshake in one case and none in the other. The redirect target is https in both.
  for (const bool tls : {true, false}) {
    StandinService service(tls);
    const SilentListener silent(SilentListener::Mode::kAcceptsAndStaysSilent);
    std::string target = silent.base_url() + "/x.xml";
    target.replace(0, 4, "https");
    service.add_redirect("/moved.xml", target, "session=abc");
    TempDir dir;
    RunOptions options;
    options.env["QDM_CA_BUNDLE"] = tls ? std::optional(service.ca_bundle_path()) : std::nullopt;
    const RunResult run = run_qdm({"--connect-timeout", "1", "export",
                                   service.base_url() + "/moved.xml", dir.file("out.xml")},
                                  options);
    EXPECT_EQ(run.status, 2) << tls;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("ERROR: Unable to export data: Timeout was reached\n  .+\n"
                            "  No connection to the server within the connect time limit "
                            "\\(--connect-timeout\\)\n")))
        << tls << run.err;
    // One request shows that the first host was reached and served the redirect, so the timeout
    // came from the second connection and not from the first.
    EXPECT_EQ(service.requests().size(), 1u) << tls;
  }
}

// OpenSSL finds a certificate in a CA directory by the hash of its subject.
std::string hashed_name(const std::string& pem_path) {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never leads to
  // fclose(nullptr).
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(pem_path.c_str(), "r"),
                                                          &std::fclose);
  if (!file) return "";
  // Reads the first certificate of the file only; any later ones do not affect the name.
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!certificate) return "";
  char name[32];
  // Eight hex digits padded with zeros, then a counter that starts at 0 for certificates sharing a
  // hash: a hash of 0x1a2b3c gives "001a2b3c.0". Without the padding or the suffix OpenSSL would
  // not look the file up.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
}

// The word after the script becomes "$0" and the rest become "$@", so for {"true"} the shell
// mounts the store and then executes true. "&&" keeps the command from running against the real
// directory if the mount fails, and exec makes the command's exit status that of the run. Private
// propagation keeps the mount from spreading outside the namespace.
std::vector<std::string> in_private_store(const TempDir& store, std::vector<std::string> command) {
  std::vector<std::string> argv{"unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "sh",
                                "-c",
                                "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"",
                                store.path().string()};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Why the system's CA directory cannot be replaced for a run; empty when it can.
std::string private_store_unavailable(const TempDir& store) {
  if (access("/usr/bin/unshare", X_OK) != 0) return "unshare (util-linux) is not installed";
  // Tries the very mount the test will use, with a command that does nothing, so a system that
  // forbids namespaces leads to a skip instead of a failure.
  const RunResult probe = run_program("/usr/bin/unshare", in_private_store(store, {"true"}));
  return probe.status == 0 ? "" : "a private mount namespace is not available: " + probe.err;
}

// Runs the program with the system's CA directory replaced by `store` in a
// private mount namespace.
RunResult run_qdm_with_system_store(const TempDir& store, std::vector<std::string> args,
                                    const RunOptions& options) {
  // The wrapper executes the first word of the command, so the program's path has to come before
  // its arguments.
  args.insert(args.begin(), QDM_BINARY);
  return run_program("/usr/bin/unshare", in_private_store(store, args), options);
}

// The stand-in's certificate sits in the system's CA directory only; the
// bundle holds the system's usual authorities, none of which signed it.
TEST(TrustedCertificates, TheBundleReplacesTheSystemStore) {
  QDM_SKIP_ON_WINDOWS("the Windows build's system store is Windows's, not /etc/ssl/certs");
  constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
  if (!fs::exists(SYSTEM_BUNDLE)) GTEST_SKIP() << SYSTEM_BUNDLE << " is missing (ca-certificates)";
  TempDir store;
  const std::string why_not = private_store_unavailable(store);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  StandinService service(true);
  service.serve_file("/open.xml", "<list/>\n");
  // Under its hashed name the certificate can be found by directory lookup, while the bundle
  // copied next to it does not contain it.
  fs::copy_file(service.ca_bundle_path(), store.path() / hashed_name(service.ca_bundle_path()));
  const std::string bundle = store.file("ca-certificates.crt");
  fs::copy_file(SYSTEM_BUNDLE, bundle);
  TempDir dir;
  // Both runs share these arguments and so the same output; -F is there because the first run
  // leaves out.xml behind.
  const std::vector<std::string> args{"export", service.base_url() + "/open.xml",
                                      dir.file("out.xml"), "-F"};

  RunOptions system_store;
  system_store.env["QDM_CA_BUNDLE"] = std::nullopt;
  const RunResult trusted = run_qdm_with_system_store(store, args, system_store);
  ASSERT_EQ(trusted.status, 0) << "the system store must trust the stand-in\n" << trusted.err;

  RunOptions own_bundle;
  own_bundle.env["QDM_CA_BUNDLE"] = bundle;
  const RunResult refused = run_qdm_with_system_store(store, args, own_bundle);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("ERROR: Unable to export data: ", 0), 0u) << refused.err;
  // Still the one request of the first run: the second was refused before it could send any.
  EXPECT_EQ(service.requests().size(), 1u);
}

// The certificate is trusted but made out to another host: the signature
// alone must not be enough to receive the password or ask for a download.
TEST(TrustedCertificates, ACertificateForAnotherHostIsRefused) {
  StandinService service(true, 0, "elsewhere.invalid");
  service.serve_file("/open.xml", "<list/>\n");
  RunOptions trusting;
  // With the issuer trusted, the host name is the only thing left to refuse the certificate for.
  trusting.env["QDM_CA_BUNDLE"] = service.ca_bundle_path();
  TempDir dir;
  const std::string xml = dir.write("staff.xml", "<a>1</a>\n");
  // One run would hand over a password and the other would fetch a file, so both directions are
  // covered.
  const std::vector<std::string> runs[] = {
      {"--svc-url", service.base_url(), "import:employee", "-u", "demo", "-p", "S3cr3t",
       "staffing-xml", xml},
      {"export", service.base_url() + "/open.xml", dir.file("out.xml")},
  };
  for (const std::vector<std::string>& args : runs) {
    const RunResult run = run_qdm(args, trusting);
    EXPECT_EQ(run.status, 2) << args[0] << "\n" << run.err;
    // Status 2 also stands for timeouts, so the text is checked to make sure the certificate was
    // the reason.
    EXPECT_NE(run.err.find("SSL peer certificate"), std::string::npos) << run.err;
  }
  // Neither run may get as far as an HTTP request, which means the password never left the
  // program.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(dir.file("out.xml")));
}

}  // namespace
