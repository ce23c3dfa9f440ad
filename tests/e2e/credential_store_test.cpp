// Passwords and proxy credentials that the system keeps (cred:NAME): the
// Credential Manager for a Windows program, where the test helper writes them
// under Wine as cmdkey would, and the credentials directory that systemd hands
// a service for a POSIX one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/standin_service.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::LoopbackProxy;
using qdm_standin::ProxyCredentials;
using qdm_standin::StandinService;

// "agent:p:w" as Basic credentials.
constexpr const char* PROXY_BASIC = "Basic YWdlbnQ6cDp3";
// A user name the Windows store keeps beside a password, which is not the
// service's user.
constexpr const char* STORED_USER = "svc-hr";

// The store of the program under test, holding what a test puts in it. On
// POSIX it is the directory CREDENTIALS_DIRECTORY names, beside files that
// are not in it.
class TestCredentialStore {
 public:
  TestCredentialStore() {
    fs::create_directories(directory_ / "sub");
    dir_.write("outside", "leaked");
    write_file((directory_ / "sub" / "inner").string(), "leaked");
    if (!windows()) options_.env["CREDENTIALS_DIRECTORY"] = directory_.string();
  }
  TestCredentialStore(const TestCredentialStore&) = delete;
  TestCredentialStore& operator=(const TestCredentialStore&) = delete;
  ~TestCredentialStore() {
    if (!windows()) return;
    for (const std::string& name : written_) run_helper({"delete", name});
  }

  // A fresh name: every test program of a parallel run shares Wine's store.
  std::string new_name() {
    return "qdm-test-" + std::to_string(::getpid()) + "-" + std::to_string(written_.size());
  }

  // A password credential: on Windows with a user name of its own, for
  // systemd a file whose first line is the password.
  std::string put_password(const std::string& password) {
    return put(STORED_USER, password, password + "\n");
  }

  // Proxy credentials: on Windows user name and password, for systemd
  // "user:password".
  std::string put_login(const std::string& user, const std::string& password) {
    return put(user, password, user + ":" + password + "\n");
  }

  const RunOptions& options() const { return options_; }

 private:
  static bool windows() { return program_under_test().windows; }

  static fs::path helper() {
    return fs::path(program_under_test().program).parent_path() / "qdm-test-credential.exe";
  }

  static RunResult run_helper(const std::vector<std::string>& args) {
    const std::vector<std::string> command = launch_command(helper().string(), args);
    return run_program(command.front(), command);
  }

  std::string put(const std::string& user, const std::string& password,
                  const std::string& file_contents) {
    const std::string name = new_name();
    written_.push_back(name);
    if (!windows()) {
      write_file((directory_ / name).string(), file_contents);
      return name;
    }
    const RunResult run = run_helper({"write", name, user, password});
    EXPECT_EQ(run.status, 0) << helper() << ": " << run.err;
    return name;
  }

  TempDir dir_;
  fs::path directory_ = dir_.path() / "credentials";
  RunOptions options_;
  std::vector<std::string> written_;
};

class CredentialStore : public ::testing::Test {
 protected:
  StandinService service_{false};
  TestCredentialStore store_;
  TempDir dir_;
  std::string xml_ = dir_.write("staff.xml", "<a/>");

  std::vector<std::string> import_args(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--svc-url", service_.base_url()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"staffing-xml", xml_});
    return args;
  }
};

TEST_F(CredentialStore, ImportSendsTheStoredPassword) {
  const std::string password = "P\xC3\xA4sswort \xE7\xB5\xA6\xE4\xB8\x8E";  // Pässwort 給与
  const std::string name = store_.put_password(password);
  const RunResult run = run_qdm(
      import_args({"import:employee", "-u", "demo", "-p", "cred:" + name}), store_.options());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].decoded.at("AuthenticationKey"), password);
  EXPECT_EQ(run.out + run.err, "");
}

TEST_F(CredentialStore, TheStoredUserNameIsNotTheServiceUser) {
  const std::string name = store_.put_password("pw");
  const RunResult run =
      run_qdm(import_args({"import:employee", "-p", "cred:" + name}), store_.options());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: Please specify the username\n");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(CredentialStore, ProxyCredentialsAreTheStoredUserAndPassword) {
  LoopbackProxy proxy{ProxyCredentials{"agent", "p:w"}};
  const std::string name = store_.put_login("agent", "p:w");
  const RunResult run =
      run_qdm(import_args({"--proxy", proxy.address(), "--proxy-auth", "cred:" + name,
                           "import:employee", "-u", "demo", "-p", "pw"}),
              store_.options());
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].proxy_authorization, PROXY_BASIC);
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(CredentialStore, WithoutACredentialsDirectoryTheHintNamesSystemd) {
  QDM_SKIP_ON_WINDOWS("the Credential Manager needs no directory");
  RunOptions options;
  options.env["CREDENTIALS_DIRECTORY"] = std::nullopt;
  const RunResult run = run_qdm({"export", "-p", "cred:hr"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "ERROR: Invalid credential specified for password: hr\n"
            "  CREDENTIALS_DIRECTORY is not set: cred:NAME reads the credentials systemd passes "
            "to a service (LoadCredential=)\n");
}

// Names of credentials that are not in the store; for systemd also names that
// lead to files outside its directory.
struct MissingCredentialCase {
  std::vector<std::string> args;
  std::string err;
};
const MissingCredentialCase MISSING_CREDENTIAL_CASES[] = {
    {{"export", "-p", "cred:qdm-test-surely-absent"},
     "ERROR: Invalid credential specified for password: qdm-test-surely-absent\n"},
    {{"--proxy-auth", "cred:qdm-test-surely-absent", "export"},
     "ERROR: Invalid credential specified for proxy authentication: qdm-test-surely-absent\n"},
    {{"export", "-p", "cred:../outside"},
     "ERROR: Invalid credential specified for password: ../outside\n"},
    {{"export", "-p", "cred:sub/inner"},
     "ERROR: Invalid credential specified for password: sub/inner\n"},
    {{"export", "-p", "cred:sub"}, "ERROR: Invalid credential specified for password: sub\n"},
    {{"export", "-p", "cred:"}, "ERROR: Invalid credential specified for password: \n"},
};

class MissingCredentials : public testing::TestWithParam<MissingCredentialCase> {};

TEST_P(MissingCredentials, EndTheRunNamingTheCredential) {
  const MissingCredentialCase& c = GetParam();
  const TestCredentialStore store;
  const RunResult run = run_qdm(c.args, store.options());
  EXPECT_EQ(run.status, 1) << c.err;
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingCredentials, testing::ValuesIn(MISSING_CREDENTIAL_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.args) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

}  // namespace
