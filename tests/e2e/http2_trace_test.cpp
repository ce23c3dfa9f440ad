// The transfer trace over HTTP/2, where libcurl repeats every request header
// as an info line, against a real HTTP/2 server (nghttpd) on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/loopback_port.h"
#include "standin/test_certificate.h"

extern char** environ;

namespace {

using namespace qdm_test;

constexpr const char* IMPORT_REPLY =
    "<r><StatusCode>200</StatusCode><ResultMessage>ok</ResultMessage></r>";
constexpr const char* DOCUMENT = "<list><item>1</item></list>\n";

// nghttpd serving a directory over TLS with HTTP/2 on a loopback port,
// stopped with the object. Its output goes to `log_path`, for the message when
// it cannot run.
class Nghttpd {
 public:
  Nghttpd(const std::string& htdocs, const qdm_standin::TestCertificate& certificate,
          const std::string& log_path) {
    // Another program may take the free port before the server binds it.
    for (int attempt = 0; attempt < 5 && port_ < 0; ++attempt) {
      const int port = qdm_standin::free_loopback_port();
      if (port > 0 && start(htdocs, certificate, log_path, port)) port_ = port;
    }
  }
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;
  ~Nghttpd() { stop(); }

  int port() const { return port_; }  // -1: the server could not run

 private:
  bool start(const std::string& htdocs, const qdm_standin::TestCertificate& certificate,
             const std::string& log_path, int port) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::vector<std::string> args = {"nghttpd",
                                           "--address=127.0.0.1",
                                           "--htdocs=" + htdocs,
                                           std::to_string(port),
                                           certificate.key_path(),
                                           certificate.cert_path()};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "nghttpd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return false;
    }
    if (wait_until_listening(port)) return true;
    stop();
    return false;
  }

  // Until the server accepts connections, has ended, or has had ample time.
  bool wait_until_listening(int port) {
    for (int poll = 0; poll < 3000; ++poll) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (qdm_standin::loopback_accepts_connections(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = -1;
};

class Http2Trace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new TempDir();
    std::filesystem::create_directory(directory_->path() / "htdocs");
    directory_->write("htdocs/open.xml", DOCUMENT);
    directory_->write("htdocs/HttpImport.asmx", IMPORT_REPLY);
    certificate_ = new qdm_standin::TestCertificate();
    server_ = new Nghttpd(directory_->file("htdocs"), *certificate_, directory_->file("log"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certificate_;
    delete directory_;
  }
  void SetUp() override {
    QDM_SKIP_ON_WINDOWS("the Windows build's libcurl is built without HTTP/2 (nghttp2)");
    if (server_->port() < 0) {
      const std::string log = directory_->file("log");
      GTEST_SKIP() << "nghttpd (Debian package nghttp2-server) cannot run here: "
                   << (std::filesystem::exists(log) ? read_file(log) : "not found");
    }
  }

  std::string base_url(const std::string& user_info = "") const {
    return "https://" + user_info + "127.0.0.1:" + std::to_string(server_->port());
  }
  RunResult run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.env["QDM_CA_BUNDLE"] = certificate_->cert_path();
    return run_qdm(args, options);
  }

  static TempDir* directory_;
  static qdm_standin::TestCertificate* certificate_;
  static Nghttpd* server_;
  TempDir work_;
};

TempDir* Http2Trace::directory_ = nullptr;
qdm_standin::TestCertificate* Http2Trace::certificate_ = nullptr;
Nghttpd* Http2Trace::server_ = nullptr;

// Whether the trace has libcurl's info line for this header of the first
// request, in the form of any of its versions.
bool has_header_info_line(const std::string& trace, const std::string& header) {
  for (const std::string prefix : {"h2h3 ", "[HTTP/2] [1] "}) {
    if (trace.find("\n=== Info: " + prefix + "[" + header + "]\n") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(Http2Trace, ExportCredentialsAreMaskedInTheHeaderInfoLines) {
  const std::string output = work_.file("out.xml");
  const RunResult export_run =
      run({"export", "-u", "bob", "-p", "Exp0rtPw", base_url() + "/open.xml", output, "--dump"});
  ASSERT_EQ(export_run.status, 0) << export_run.err;
  EXPECT_EQ(read_file(output), DOCUMENT);
  const std::string& err = export_run.err;
  ASSERT_NE(trace_characters(err).find("HTTP/2 200"), std::string::npos) << err;
  // "Basic " and the Base64 of bob:Exp0rtPw, 22 bytes.
  EXPECT_TRUE(has_header_info_line(err, "authorization: " + std::string(22, '*'))) << err;
  for (const std::string secret : {"Exp0rtPw", "Ym9iOkV4cDBydFB3"}) {
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    EXPECT_EQ(trace_characters(err).find(secret), std::string::npos) << secret;
  }
}

TEST_F(Http2Trace, CredentialsInTheUrlAreMaskedWhereverTheTraceShowsIt) {
  const std::string url = base_url("bob:Exp0rtPw@") + "/open.xml";
  const RunResult export_run = run({"export", url, work_.file("out.xml"), "--dump"});
  ASSERT_EQ(export_run.status, 0) << export_run.err;
  const std::string& err = export_run.err;
  // The Referer leaves the credentials out altogether.
  const std::string plain_url = base_url() + "/open.xml";
  EXPECT_TRUE(has_header_info_line(err, "referer: " + plain_url)) << err;
  EXPECT_NE(trace_characters(err).find("referer: " + plain_url + ".."), std::string::npos);
  EXPECT_EQ(err.find("Exp0rtPw"), std::string::npos) << err;
  EXPECT_EQ(trace_characters(err).find("Exp0rtPw"), std::string::npos);
}

// The sum of the byte counts of the blocks with this label.
long bytes_of_blocks(const std::string& trace, const std::string& label) {
  long total = 0;
  const std::string header = "\n" + label + " (";
  for (size_t at = trace.find(header); at != std::string::npos; at = trace.find(header, at + 1)) {
    const size_t count = at + header.size();
    // "(ssl)" follows the labels of the encrypted blocks.
    if (std::isdigit(static_cast<unsigned char>(trace[count])))
      total += std::stol(trace.substr(count));
  }
  return total;
}

// The value of the first element `name` in the character columns of a trace.
std::string shown_value(const std::string& characters, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = characters.find(open);
  if (start == std::string::npos) return {};
  const size_t value = start + open.size();
  return characters.substr(value, characters.find("</" + name + ">", value) - value);
}

TEST_F(Http2Trace, APasswordHoldingTheCloseTagIsMaskedWholeInTheSentBody) {
  const std::string file = work_.write("staff.xml", "<a/>");
  const RunResult import_run =
      run({"--svc-url", base_url() + "/HttpImport.asmx", "import:employee", "-u", "demo", "-p",
           "ab</AuthenticationKey>SECRETTAIL", "staffing-xml", file, "--dump", "-v"});
  ASSERT_EQ(import_run.status, 0) << import_run.err;
  EXPECT_EQ(import_run.out, "File imported.\n");
  const std::string& err = import_run.err;
  EXPECT_EQ(err.find("SECRETTAIL"), std::string::npos) << err;
  const std::string sent = trace_characters(err);
  EXPECT_EQ(sent.find("SECRETTAIL"), std::string::npos) << sent;
  // As long as the value is in the body: escaped, it is longer.
  const std::string shown_key = shown_value(sent, "AuthenticationKey");
  EXPECT_GE(shown_key.size(), 32u);
  EXPECT_EQ(shown_key, std::string(shown_key.size(), '*'));
  EXPECT_EQ(shown_value(sent, "Title"), "staff.xml");
  EXPECT_NE(err.find("<AuthenticationKey>********</AuthenticationKey>\n      <Title>"),
            std::string::npos);
  // The body's bytes in the trace are as many as the dump's request.
  const size_t request = err.find("=== Info: Soap Request (");
  ASSERT_NE(request, std::string::npos);
  EXPECT_EQ(bytes_of_blocks(err, ">>> Send data"),
            bytes_of_blocks(err.substr(request), ">>> Data"));
}

}  // namespace
