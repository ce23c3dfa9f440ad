// Secrets given on the command line of the real binary: hidden from the
// process listing while the run lasts, kept out of error lines, and the proxy
// credentials read from the environment or a file.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_proxy.h"
#include "standin/standin_service.h"
#include "support/case_name.h"
#include "support/declared_secrets.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::LoopbackProxy;
using qdm_standin::ProxyCredentials;
using qdm_standin::StandinService;

// "agent:p:w" as Basic credentials.
constexpr const char* PROXY_BASIC = "Basic YWdlbnQ6cDp3";

// The NUL-separated words of /proc/PID/cmdline.
std::vector<std::string> command_line_of(const fs::path& process) {
  std::ifstream in(process / "cmdline", std::ios::binary);
  std::vector<std::string> words;
  // Each word ends in a NUL, including the last, so an empty argument is kept as an empty word and
  // none is added at the end.
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

// The command lines of this process's children that run the program.
std::vector<std::vector<std::string>> running_program_command_lines() {
  // /proc/PID/exe points to the resolved path, so the program's path has to be resolved too before
  // the two are compared.
  const fs::path program = fs::canonical(QDM_BINARY);
  std::vector<std::vector<std::string>> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Passes over entries that are not processes and processes that ended during the walk.
    if (!std::getline(stat, line)) continue;
    // The parent id is the second field after the parenthesised name.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    // With "42 (a b) S 7" the rest after the parenthesis gives state S and parent 7; the search
    // from the right keeps a name with parentheses or blanks from shifting the fields.
    if (!(fields >> state >> parent) || parent != getpid()) continue;
    std::error_code error;
    // The overload with an error code yields an empty path for a link it cannot read, so such a
    // process is skipped without an exception.
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    found.push_back(command_line_of(entry.path()));
  }
  return found;
}

class CommandLineSecrets : public ::testing::Test {
 protected:
  DeclaredSecrets secrets_{{"First!pw", "S3cret!pw", "agent:p:w", "Url-S3cret"}};
  StandinService service_{false};
  // The password contains a colon, so the credentials match only if they are split at the first
  // one.
  LoopbackProxy proxy_{ProxyCredentials{"agent", "p:w"}};
  TempDir dir_;
  // Has to follow dir_, which its initialiser uses.
  std::string xml_ = dir_.write("staff.xml", "<a/>");

  // An import through the proxy with `proxy_auth` before and `password`
  // after the command word.
  RunResult import(const std::vector<std::string>& proxy_auth,
                   const std::vector<std::string>& password, const RunOptions& options = {}) {
    std::vector<std::string> args{"--svc-url", service_.base_url(), "--proxy", proxy_.address()};
    args.insert(args.end(), proxy_auth.begin(), proxy_auth.end());
    args.push_back("import:employee");
    args.insert(args.end(), password.begin(), password.end());
    args.insert(args.end(), {"-u", "demo", "staffing-xml", xml_});
    return run_qdm(args, options);
  }
};

TEST_F(CommandLineSecrets, ProcessListingShowsBlanksWhileTheImportWaitsForItsReply) {
  QDM_SKIP_ON_WINDOWS("no call changes the command line a Windows process listing shows");
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;
  // The program is blocked on the reply while the stand-in runs this.
  service_.on_import([&](const qdm_standin::RecordedRequest&) {
    const auto lines = running_program_command_lines();
    // seen is written in the request handler and read by the test body, so both take the lock.
    const std::lock_guard lock(mutex);
    seen = lines;
  });
  // Gives the password twice; the second, S3cret!pw, is the one expected in the request, yet the
  // first has to be blanked as well.
  const RunResult run =
      import({"--proxy-auth", "agent:p:w"}, {"-p", "First!pw", "--password", "S3cret!pw"});
  ASSERT_EQ(run.status, 0) << run.err;

  // The values were taken before they were blanked.
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].decoded.at("AuthenticationKey"), "S3cret!pw");
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0].proxy_authorization, PROXY_BASIC);

  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<std::string>& words = seen[0];
  // The program name and four words for service and proxy come first, then the nine compared
  // below, then staffing-xml and the file: 5 + 9 + 2 = 16. Blanking puts a space for each
  // character, so the number of words and their lengths stay the same.
  ASSERT_EQ(words.size(), 16u);
  const std::string blanks_9(9, ' ');
  EXPECT_EQ(std::vector<std::string>(words.begin() + 5, words.begin() + 14),
            (std::vector<std::string>{"--proxy-auth", blanks_9, "import:employee", "-p",
                                      std::string(8, ' '), "--password", blanks_9, "-u", "demo"}));
}

// The URL passwords of --svc-url and --proxy: the settings took them, the
// listing shows blanks in their place and the rest of each URL as typed.
TEST_F(CommandLineSecrets, ProcessListingShowsNoUrlPasswordWhileTheImportWaitsForItsReply) {
  QDM_SKIP_ON_WINDOWS("no call changes the command line a Windows process listing shows");
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;
  service_.on_import([&](const qdm_standin::RecordedRequest&) {
    const auto lines = running_program_command_lines();
    const std::lock_guard lock(mutex);
    seen = lines;
  });
  const std::string host = service_.base_url().substr(std::strlen("http://"));
  const std::string service_url = "http://demo:Url-S3cret@" + host;
  const std::string proxy_url = "agent:p:w@" + proxy_.address();
  const RunResult run = run_qdm({"--svc-url", service_url, "--proxy", proxy_url, "import:employee",
                                 "-u", "demo", "-p", "pw", "staffing-xml", xml_});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0].proxy_authorization, PROXY_BASIC);

  const std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<std::string>& words = seen[0];
  ASSERT_GE(words.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(words.begin() + 1, words.begin() + 5),
      (std::vector<std::string>{"--svc-url", "http://demo:" + std::string(10, ' ') + "@" + host,
                                "--proxy", "agent:   @" + proxy_.address()}));
}

TEST_F(CommandLineSecrets, ProxyCredentialsComeFromAVariableOrAFile) {
  RunOptions options;
  options.env["QDM_TEST_PROXY_AUTH"] = "agent:p:w";
  // The line end is not part of the password and must be dropped, as the same header is expected
  // for both sources.
  const std::string file = dir_.write("proxy-auth", "agent:p:w\r\n");
  for (const std::string& source : {std::string("env:QDM_TEST_PROXY_AUTH"), "file:" + file}) {
    // Both rounds share one proxy, so the requests are counted from here.
    const size_t before = proxy_.requests().size();
    const RunResult run = import({"--proxy-auth", source}, {"-p", "pw"}, options);
    ASSERT_EQ(run.status, 0) << source << ": " << run.err;
    ASSERT_EQ(proxy_.requests().size(), before + 1) << source;
    EXPECT_EQ(proxy_.requests().back().proxy_authorization, PROXY_BASIC) << source;
  }
}

struct SecretOptionCase {
  std::vector<std::string> args;
  std::string err;
};
const SecretOptionCase SECRET_OPTION_CASES[] = {
    {{"export", "--password=S3cret"},
     "ERROR: Invalid option specified: --password" + SEE_HELP + "\n"},
    {{"export", "-pS3cret"}, "ERROR: Invalid option specified: -p" + SEE_HELP + "\n"},
    {{"-vpS3cret", "export"}, "ERROR: Invalid global option specified: -vp" + SEE_HELP + "\n"},
    {{"--proxy-auth=u:p"},
     "ERROR: Invalid global option specified: --proxy-auth" + SEE_HELP + "\n"},
    // A mistyped option name carries its secret as well.
    {{"export", "--pasword=S3cret"},
     "ERROR: Invalid option specified: --pasword\n  did you mean '--password'?" + SEE_HELP + "\n"},
    {{"export", "--Password=S3cret"},
     "ERROR: Invalid option specified: --Password\n  did you mean '--password'?" + SEE_HELP + "\n"},
    {{"--proxyauth=agent:S3cret", "export"},
     "ERROR: Invalid global option specified: --proxyauth\n  did you mean '--proxy-auth'?" +
         SEE_HELP + "\n"},
    {{"export", "--proxy-auth", "env:QDM_TEST_SURELY_UNSET"},
     "ERROR: Invalid environment variable specified for proxy authentication: "
     "QDM_TEST_SURELY_UNSET\n"},
};

class SecretOptionErrors : public testing::TestWithParam<SecretOptionCase> {};

TEST_P(SecretOptionErrors, ShowTheOptionWordWithoutTheJoinedValue) {
  const SecretOptionCase& c = GetParam();
  const DeclaredSecrets secrets({"S3cret", "u:p"});
  RunOptions options;
  options.env["QDM_TEST_SURELY_UNSET"] = std::nullopt;
  const RunResult run = run_qdm(c.args, options);
  EXPECT_EQ(run.status, 1) << c.err;
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretOptionErrors, testing::ValuesIn(SECRET_OPTION_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.args) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

// libcurl names a --proxy it cannot take in its own words; whatever the form
// of the password, the detail line shows the rest of the value but not it.
const char* const UNUSABLE_PROXIES[] = {
    "http://agent:Px SECRET@127.0.0.1:1", "agent:Px/SECRET@127.0.0.1:1",
    "http://agent:Px#SECRET@127.0.0.1:1", "agent:Px?SECRET@127.0.0.1:1",
    "agent:Px@SECRET@127.0.0.1:1",        "socks5://agent:Px SECRET@127.0.0.1:1",
};

class UnusableProxy : public testing::TestWithParam<const char*> {};

TEST_P(UnusableProxy, DetailLineShowsNoPassword) {
  const DeclaredSecrets secrets({"SECRET"});
  TempDir dir;
  const std::string log = dir.file("run.log");
  const RunResult run = run_qdm({"--log-file", log, "--proxy", GetParam(), "export",
                                 "http://127.0.0.1:1/x", dir.file("out.xml")});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.rfind("ERROR: Unable to export data: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("@127.0.0.1:1"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableProxy, testing::ValuesIn(UNUSABLE_PROXIES),
                         [](const auto& info) { return case_name(info.index, {info.param}); });

// The check itself: a run that shows a declared secret on any of its three
// ways out fails the test. The shell gets the secret as $0 and the log as $1.
void run_showing_the_secret(const char* script, const std::string& log) {
  const DeclaredSecrets secrets({"Sh0wn-S3cret"});
  run_program("/bin/sh", {"sh", "-c", script, "Sh0wn-S3cret", log, "--log-file", log});
}

TEST(DeclaredSecret, ShownByARunFailsTheTest) {
  static TempDir dir;
  static const std::string log = dir.file("shown.log");
  EXPECT_NONFATAL_FAILURE(run_showing_the_secret("echo \"$0\"", log), "shows in stdout");
  EXPECT_NONFATAL_FAILURE(run_showing_the_secret("echo \"$0\" >&2", log), "shows in stderr");
  EXPECT_NONFATAL_FAILURE(run_showing_the_secret("printf %s \"$0\" >>\"$1\"", log),
                          "shows in the run log");
}

}  // namespace
