// The Windows package as an operator gets it: unpacked into an empty folder and
// run under Wine with nothing but that folder and Wine's own system DLLs, so
// that a DLL the programs load but the package lacks fails here. The package
// is named by QDM_E2E_WINDOWS_PACKAGE (scripts/test-windows.sh sets it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "standin/standin_service.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::StandinService;

class WindowsPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty variable counts like a missing one. The package's path should be absolute, because
    // the unpacking below runs in another working directory, from which a relative path would lead
    // elsewhere.
    const char* package = std::getenv("QDM_E2E_WINDOWS_PACKAGE");
    if (package == nullptr || *package == '\0') {
      GTEST_SKIP() << "QDM_E2E_WINDOWS_PACKAGE names no Windows package";
    }
    wine_ = program_on_path("wine");
    ASSERT_FALSE(wine_.empty()) << "wine is not on the PATH";
    const fs::path unpacked = dir_.path() / "unpacked";
    fs::create_directory(unpacked);
    RunOptions in_unpacked;
    in_unpacked.working_directory = unpacked.string();
    // cmake's tar mode recognises the archive format by itself and also reads zip files, so no
    // separate unzip program is needed. The list repeats the program's name because its first
    // element is argv[0].
    const RunResult unzip =
        run_program(program_on_path("cmake"), {"cmake", "-E", "tar", "xf", package}, in_unpacked);
    ASSERT_EQ(unzip.status, 0) << unzip.err;
    const std::vector<std::string> top = names_in(unpacked);
    // Fatal, because top.front() on an empty list would be undefined behaviour.
    ASSERT_EQ(top.size(), 1u) << "the package holds one folder";
    folder_ = unpacked / top.front();
  }

  // Runs a program of the package from its folder, with no DLL folder but
  // Wine's own.
  RunResult run_packaged(const std::string& program, const std::vector<std::string>& args) {
    // Wine appears twice: here as argv[0], and below as the program to start. The packaged program
    // is its first real argument.
    std::vector<std::string> command{wine_, (folder_ / program).string()};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.working_directory = dir_.path().string();
    // WINEPATH adds folders to the search path for DLLs, so a value inherited from the caller
    // could supply a DLL that the package lacks and hide the gap.
    options.env["WINEPATH"] = "";
    // Wine writes its debug messages to standard error, where they would mix with the program's
    // own.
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
  // The file checks do not stop at the first failure, so one run reports each missing name.
  // Starting both programs afterwards is what shows whether their DLLs are present, as a program
  // with an unresolved DLL does not start.
  for (const char* name :
       {"quorvia-data-manager.exe", "quorvia-payload.exe", "README.md", "LICENSE",
        "manual/quorvia-data-manager.txt", "manual/quorvia-payload.txt", "examples/staffing.csv"}) {
    EXPECT_TRUE(fs::is_regular_file(folder_ / name)) << name;
  }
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
  // Must hold before front() is used below.
  ASSERT_EQ(requests.size(), 1u);
  // A CSV file goes in and the service gets a name ending in .xml: the program converts the data
  // before sending it. The search for "<" only checks that the content looks like markup.
  EXPECT_EQ(requests.front().decoded.at("Filename"), "staffing.xml");
  EXPECT_NE(requests.front().decoded.at("File").find("<"), std::string::npos);

  service.serve_file("/positions.xml", "<positions><p id=\"1\"/></positions>\n", "application/xml");
  const std::string output = dir_.file("positions.xml");
  const RunResult exported = run_packaged(
      "quorvia-data-manager.exe",
      {"export", "-u", "demo", "-p", "pw", service.base_url() + "/positions.xml", output});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(read_file(output), "<positions><p id=\"1\"/></positions>\n");
}

}  // namespace
