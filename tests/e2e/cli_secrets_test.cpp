// Secrets given on the command line of the real binary: hidden from the
// process listing while the run lasts, kept out of error lines, and the proxy
// credentials read from the environment or a file.
#include <gtest/gtest.h>
#include <unistd.h>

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
// The error keeps the option letters up to the one that takes the value: -vpS3cret is shown as -vp
// and --password=S3cret as --password. The name of an environment variable is no secret and is
// shown in full.
const SecretOptionCase SECRET_OPTION_CASES[] = {
    {{"export", "--password=S3cret"},
     "ERROR: Invalid option specified: --password" + SEE_HELP + "\n"},
    {{"export", "-pS3cret"}, "ERROR: Invalid option specified: -p" + SEE_HELP + "\n"},
    {{"-vpS3cret", "export"}, "ERROR: Invalid global option specified: -vp" + SEE_HELP + "\n"},
    {{"--proxy-auth=u:p"},
     "ERROR: Invalid global option specified: --proxy-auth" + SEE_HELP + "\n"},
    {{"export", "--proxy-auth", "env:QDM_TEST_SURELY_UNSET"},
     "ERROR: Invalid environment variable specified for proxy authentication: "
     "QDM_TEST_SURELY_UNSET\n"},
};

class SecretOptionErrors : public testing::TestWithParam<SecretOptionCase> {};

TEST_P(SecretOptionErrors, ShowTheOptionWordWithoutTheJoinedValue) {
  const SecretOptionCase& c = GetParam();
  RunOptions options;
  options.env["QDM_TEST_SURELY_UNSET"] = std::nullopt;
  const RunResult run = run_qdm(c.args, options);
  EXPECT_EQ(run.status, 1) << c.err;
  // Comparing the whole of stderr also rules out that the value turns up in a further line.
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretOptionErrors, testing::ValuesIn(SECRET_OPTION_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.args) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

}  // namespace
