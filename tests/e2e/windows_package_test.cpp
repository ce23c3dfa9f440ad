// The Windows package as an operator gets it: unpacked into an empty folder and
// run under Wine with nothing but that folder and Wine's own system DLLs, so
// that a DLL the programs load but the package lacks fails here. The package
// is named by QDM_E2E_WINDOWS_PACKAGE (scripts/test-windows.sh sets it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/windows_setup_support.h"
#include "standin/standin_service.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::StandinService;

// Each test unpacks the package anew into its own temporary folder, so nothing a test writes
// reaches another test's copy.
class WindowsPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* package = std::getenv("QDM_E2E_WINDOWS_PACKAGE");
    if (package == nullptr || *package == '\0') {
      GTEST_SKIP() << "QDM_E2E_WINDOWS_PACKAGE names no Windows package";
    }
    wine_ = program_on_path("wine");
    ASSERT_FALSE(wine_.empty()) << "wine is not on the PATH";
    // A folder of its own keeps the unpacked names apart from the files the tests write into dir_,
    // so that the count below sees only what the package holds.
    const fs::path unpacked = dir_.path() / "unpacked";
    fs::create_directory(unpacked);
    RunOptions in_unpacked;
    in_unpacked.working_directory = unpacked.string();
    // CMake unpacks into the working directory and recognises the archive format by itself, so
    // "tar xf" reads a ZIP too. A relative package path would be looked up from the new folder, so
    // the variable should hold an absolute one.
    const RunResult unzip =
        run_program(program_on_path("cmake"), {"cmake", "-E", "tar", "xf", package}, in_unpacked);
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    const std::vector<std::string> top = names_in(unpacked);
    // The folder's name is taken from the archive rather than spelled out here, which works only
    // when there is exactly one.
    ASSERT_EQ(top.size(), 1u) << "the package holds one folder";
    folder_ = unpacked / top.front();
  }

  // Runs a program of the package from its folder, with no DLL folder but
  // Wine's own.
  RunResult run_packaged(const std::string& program, const std::vector<std::string>& args) {
    // The first element is the program's own name, argv[0]; Wine takes the Windows program and its
    // arguments from the rest.
    std::vector<std::string> command{wine_, (folder_ / program).string()};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.working_directory = dir_.path().string();
    // Wine adds the folders in WINEPATH to the Windows search path. Emptying it keeps a value from
    // the caller's environment from supplying a DLL that the package lacks.
    options.env["WINEPATH"] = "";
    // Turns off Wine's own diagnostics, which would otherwise mix with the program's error output.
    options.env["WINEDEBUG"] = "-all";
    RunResult result = run_program(wine_, command, options);
    result.out = unix_line_ends(std::move(result.out));
    result.err = unix_line_ends(std::move(result.err));
    return result;
  }

  TempDir dir_;
  std::string wine_;
  fs::path folder_;
};

TEST_F(WindowsPackage, HoldsTheProgramsTheManualTheDocumentsAndTheExamples) {
  for (const char* name :
       {"quorvia-data-manager.exe", "quorvia-payload.exe", "README.md", "LICENSE",
        "manual/quorvia-data-manager.txt", "manual/quorvia-payload.txt", "examples/staffing.csv"}) {
    EXPECT_TRUE(fs::is_regular_file(folder_ / name)) << name;
  }
  // Starting both programs matters as much as finding their files, because a missing DLL shows
  // only when a program is loaded.
  const RunResult version = run_packaged("quorvia-data-manager.exe", {"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_NE(version.out.find("Version "), std::string::npos) << version.out;
  const RunResult payload = run_packaged("quorvia-payload.exe", {"help"});
  EXPECT_EQ(payload.status, 0) << payload.err;
}

TEST_F(WindowsPackage, ImportsItsExampleAndExportsAFile) {
  StandinService service(false);
  const std::string example = (folder_ / "examples" / "staffing.csv").string();
  const RunResult import =
      run_packaged("quorvia-data-manager.exe", {"--svc-url", service.base_url(), "import:employee",
                                                "-u", "demo", "-p", "pw", "staffing-csv", example});
  ASSERT_EQ(import.status, 0) << import.err;
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().decoded.at("Filename"), "staffing.xml");
  // The example is CSV, so a "<" in the uploaded data shows that it was converted to XML.
  EXPECT_NE(requests.front().decoded.at("File").find("<"), std::string::npos);

  service.serve_file("/positions.xml", "<positions><p id=\"1\"/></positions>\n", "application/xml");
  const std::string output = dir_.file("positions.xml");
  const RunResult exported = run_packaged(
      "quorvia-data-manager.exe",
      {"export", "-u", "demo", "-p", "pw", service.base_url() + "/positions.xml", output});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(read_file(output), "<positions><p id=\"1\"/></positions>\n");
}

// The manual as a Windows operator reads it, with `type` in cmd or Notepad:
// ASCII alone (the console's code page shows nothing else right) with CR LF
// line ends.
TEST_F(WindowsPackage, TheManualIsAsciiTextWithWindowsLineEnds) {
  for (const char* name : {"quorvia-data-manager.txt", "quorvia-payload.txt"}) {
    const std::string text = read_file((folder_ / "manual" / name).string());
    // The loop below accepts an empty file without a single check.
    ASSERT_FALSE(text.empty()) << name;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      // Apart from CR and LF, only 0x20 to 0x7E may occur, which rules out tabs as well.
      ASSERT_TRUE((byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n')
          << name << ": byte " << static_cast<int>(byte) << " at " << i;
      // A byte must be CR exactly when the next one is LF. This fails for a lone CR, and also for
      // "a" in "a\n", where LF follows something else. The bound on i + 1 makes a CR at the very
      // end fail too.
      ASSERT_EQ(byte == '\r', i + 1 < text.size() && text[i + 1] == '\n') << name << " at " << i;
      if (byte == '\n') {
        // The check above looks one byte ahead and so cannot see an LF at the very start of the
        // file. This one does.
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << name << " at " << i;
      }
    }
  }
  const std::string manual = read_file((folder_ / "manual" / "quorvia-data-manager.txt").string());
  // The line ends are part of the search text, so that a heading must end its line and a mention
  // within a sentence does not count.
  for (const char* heading :
       {"\r\nWINDOWS\r\n", "   Quoting in cmd\r\n", "   Percent signs in .cmd files\r\n",
        "   Scheduled tasks\r\n", "   Exit status\r\n", "   Certificates\r\n"}) {
    EXPECT_NE(manual.find(heading), std::string::npos) << heading;
  }
  EXPECT_NE(manual.find("certutil -addstore root"), std::string::npos);
  EXPECT_NE(manual.find("-1073741510"), std::string::npos);

  const std::vector<std::string> command{wine_, "cmd", "/c", "type", "quorvia-data-manager.txt"};
  RunOptions options;
  options.working_directory = (folder_ / "manual").string();
  options.env["WINEDEBUG"] = "-all";
  // run_program is called directly because run_packaged would turn CR LF into LF, and the output
  // has to equal the file byte for byte.
  const RunResult typed = run_program(wine_, command, options);
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, manual);
}

// The README's commands for the ZIP, as written: the unpacking (done here by
// CMake for tar, which Wine lacks) and the command that runs the program.
TEST_F(WindowsPackage, TheReadmeCommandsUnpackAndRunIt) {
  std::istringstream readme(read_file(std::string(QDM_SOURCE_DIR) + "/README.md"));
  std::string unpack, run;
  for (std::string line; std::getline(readme, line);) {
    // Two steps in one pass: first the line with the tar command, then the first later line that
    // is indented by four spaces and starts with a quoted C: path. An earlier line of that form is
    // passed over.
    if (unpack.empty() && line.find("tar -xf quorvia-data-manager-") != std::string::npos) {
      unpack = line;
    } else if (!unpack.empty() && line.rfind("    \"C:\\", 0) == 0) {
      // Drops the four spaces of indentation and keeps the opening quote, which belongs to the
      // command.
      run = line.substr(4);
      break;
    }
  }
  ASSERT_FALSE(unpack.empty()) << "the README unpacks the ZIP with tar";
  ASSERT_FALSE(run.empty()) << "the README runs the program after unpacking it";
  const size_t quote = unpack.find("-C \"");
  ASSERT_NE(quote, std::string::npos) << unpack;
  // The 4 is the length of -C, the space and the opening quote. From -C "C:\Tools" this takes
  // C:\Tools, up to the closing quote.
  const std::string destination =
      unpack.substr(quote + 4, unpack.find('"', quote + 4) - (quote + 4));

  const WineRunner wine;
  const fs::path target = wine.unix_path(destination);
  ASSERT_FALSE(target.empty()) << destination;
  // The README's destination is a folder of the Wine prefix, not of dir_, so it outlives the test
  // and could hold files from another run.
  ASSERT_FALSE(fs::exists(target / "quorvia-data-manager")) << "left behind by an earlier run";
  RunOptions in_target;
  in_target.working_directory = target.string();
  const RunResult unzip =
      run_program(program_on_path("cmake"),
                  {"cmake", "-E", "tar", "xf", std::getenv("QDM_E2E_WINDOWS_PACKAGE")}, in_target);
  ASSERT_EQ(unzip.status, 0) << unzip.err;
  // A command file makes cmd parse the README's line with its quotes as written. The "@" keeps cmd
  // from echoing the command into the output that is searched below.
  dir_.write("readme.cmd", "@" + run + "\r\n");
  const RunResult shown = wine.run("cmd", {"/c", "readme.cmd"}, dir_.path().string());
  // TempDir does not cover this folder, and the next run would stop at the check above if it
  // stayed.
  fs::remove_all(target / "quorvia-data-manager");
  EXPECT_EQ(shown.status, 0) << run << "\n" << shown.out << shown.err;
  EXPECT_NE(shown.out.find("Usage: quorvia-data-manager"), std::string::npos) << shown.out;
}

}  // namespace
