// scripts/sign-windows.sh as a release manager uses it: a certificate file and
// its password from the environment or a file; what it signs must pass
// osslsigncode's own check against the certificate, and still run. The
// certificate is a throw-away one made for each test. The programs are those
// under test; the installer is named by QDM_E2E_WINDOWS_MSI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/windows_setup_support.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;

// The spaces, comma and percent sign would show up unquoted expansion or use as a format string.
constexpr const char* PASSWORD = "Thr0w away, 100%";
const std::string SIGN_SCRIPT = std::string(QDM_SOURCE_DIR) + "/scripts/sign-windows.sh";

enum class PasswordFrom { environment, file_with_windows_line_end };

struct SigningCase {
  const char* name;
  PasswordFrom from;
};

// Each test gets its own folder with a certificate, three unsigned copies and the recording
// wrapper. SetUp must have filled `files_` and `path_` before sign() is called, since it passes
// both to the script.
class WindowsSigning : public ::testing::TestWithParam<SigningCase> {
 protected:
  void SetUp() override {
    QDM_SKIP_UNLESS_WINDOWS();
    const char* msi = std::getenv("QDM_E2E_WINDOWS_MSI");
    // Without an installer the test is skipped, but once one is named a missing tool is a failure.
    // Either way the test body does not run.
    if (msi == nullptr || *msi == '\0') GTEST_SKIP() << "QDM_E2E_WINDOWS_MSI names no installer";
    for (const char* tool : {"openssl", "osslsigncode", "wine"}) {
      ASSERT_FALSE(program_on_path(tool).empty()) << tool << " is not on the PATH";
    }
    make_certificate();
    // Copies: the build's own files stay unsigned.
    files_ = {dir_.file("quorvia-data-manager.exe"), dir_.file("quorvia-payload.exe"),
              dir_.file("quorvia-data-manager.msi")};
    // The order matters: the tests run `files_[0]` under Wine and expect it to be the file named
    // in the error message.
    fs::copy_file(program_under_test().program, files_[0]);
    fs::copy_file(program_under_test().payload_program, files_[1]);
    fs::copy_file(msi, files_[2]);
    record_osslsigncode_command_lines();
  }

  // A self-signed code-signing certificate in a PKCS#12 file with a password.
  void make_certificate() {
    RunOptions options;
    options.working_directory = dir_.path().string();
    // openssl reads the password from this variable through "env:QDM_TEST_PASSWORD" below.
    options.env["QDM_TEST_PASSWORD"] = PASSWORD;
    const std::string openssl = program_on_path("openssl");
    // -nodes leaves the key unencrypted, so neither openssl call stops to ask for a passphrase.
    // The relative file names resolve in the working directory, where the second call finds what
    // the first wrote.
    const RunResult request = run_program(
        openssl,
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
         "certificate.pem", "-days", "2", "-subj", "/CN=Throw-away code signing", "-addext",
         "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"},
        options);
    ASSERT_EQ(request.status, 0) << request.err;
    const RunResult bundle =
        run_program(openssl,
                    {"openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "certificate.pem",
                     "-out", "certificate.pfx", "-passout", "env:QDM_TEST_PASSWORD"},
                    options);
    ASSERT_EQ(bundle.status, 0) << bundle.err;
  }

  // osslsigncode on the PATH of the script is the real one behind a wrapper
  // that keeps its command lines.
  void record_osslsigncode_command_lines() {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directory(bin);
    const std::string wrapper = (bin / "osslsigncode").string();
    // For the arguments `sign -in a.exe` the wrapper appends the one line "sign -in a.exe", then
    // execs the real tool with the arguments unchanged. The real tool is named by the path found
    // here, before `path_` exists, so the wrapper cannot call itself.
    write_file(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + dir_.file("command-lines") +
                            "'\nexec '" + program_on_path("osslsigncode") + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    // The wrapper's folder comes first so that it wins the lookup; the rest of the PATH keeps the
    // script's other tools reachable.
    path_ = bin.string() + ":" + std::getenv("PATH");
  }

  RunResult sign(const std::string& password, PasswordFrom from) {
    RunOptions options;
    options.env["PATH"] = path_;
    options.env["QDM_SIGN_PKCS12"] = dir_.file("certificate.pfx");
    // These three start without a value, so that settings of the person running the tests do not
    // decide the outcome; exactly one of the password variables is then filled in.
    options.env["QDM_SIGN_PASSWORD"] = std::nullopt;
    options.env["QDM_SIGN_PASSWORD_FILE"] = std::nullopt;
    options.env["QDM_SIGN_TIMESTAMP_URL"] = std::nullopt;
    if (from == PasswordFrom::environment) {
      options.env["QDM_SIGN_PASSWORD"] = password;
    } else {
      // The file ends in CR LF, so this case passes only if the script does not take those two
      // bytes as part of the password.
      options.env["QDM_SIGN_PASSWORD_FILE"] = dir_.write("password.txt", password + "\r\n");
    }
    std::vector<std::string> command{SIGN_SCRIPT};
    // One call of the script gets all three files, in the order of `files_`.
    command.insert(command.end(), files_.begin(), files_.end());
    return run_program(SIGN_SCRIPT, command, options);
  }

  // The certificate is self-signed, so it serves as its own CA file. This runs the tool directly
  // instead of through `path_`, which keeps these checks out of the recorded command lines.
  RunResult verify(const std::string& file) {
    return run_program(
        program_on_path("osslsigncode"),
        {"osslsigncode", "verify", "-CAfile", dir_.file("certificate.pem"), "-in", file});
  }

  TempDir dir_;
  std::vector<std::string> files_;
  std::string path_;
};

TEST_P(WindowsSigning, SignsBothProgramsAndTheInstaller) {
  for (const std::string& file : files_) {
    // The check must fail first, or its success after signing would prove nothing.
    EXPECT_NE(verify(file).status, 0) << file << " is signed before the test";
  }
  const RunResult signing = sign(PASSWORD, GetParam().from);
  ASSERT_EQ(signing.status, 0) << signing.out << signing.err;
  for (const std::string& file : files_) {
    const RunResult check = verify(file);
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out << check.err;
    EXPECT_NE(check.out.find("Signature verification: ok"), std::string::npos) << check.out;
  }
  // The wrapper joins arguments with single spaces, so even a password split into "Thr0w", "away,"
  // and "100%" would be found here.
  EXPECT_EQ(read_file(dir_.file("command-lines")).find(PASSWORD), std::string::npos)
      << "the password is on a command line";
  const WineRunner wine;
  // Signing changes the executable, so a valid signature alone does not show that Wine can still
  // load and run it.
  const RunResult signed_program = wine.run(files_[0], {"version"}, dir_.path().string());
  EXPECT_EQ(signed_program.status, 0) << signed_program.err;
}

TEST_P(WindowsSigning, AWrongPasswordLeavesTheFilesAsTheyWere) {
  // The contents are kept for a byte-for-byte comparison after the failed attempt.
  const std::string before = read_file(files_[0]);
  const RunResult signing = sign("not the password", GetParam().from);
  EXPECT_NE(signing.status, 0);
  EXPECT_NE(signing.err.find("could not sign " + files_[0]), std::string::npos) << signing.err;
  EXPECT_EQ(read_file(files_[0]), before);
  // A failed run must not leave a file with ".signed" in its name beside the originals.
  for (const std::string& name : names_in(dir_.path())) {
    EXPECT_EQ(name.find(".signed"), std::string::npos) << name << " is left behind";
  }
}

// Both tests run once for each password source, which makes four tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsSigning,
    ::testing::Values(SigningCase{"FromTheEnvironment", PasswordFrom::environment},
                      SigningCase{"FromAFile", PasswordFrom::file_with_windows_line_end}),
    [](const ::testing::TestParamInfo<SigningCase>& info) { return case_name({info.param.name}); });

}  // namespace
