// The Windows Installer package as an administrator uses it: installed under
// Wine with msiexec, without any user interface, run from Program Files,
// replaced by a newer package and uninstalled. The packages are named by
// QDM_E2E_WINDOWS_MSI and QDM_E2E_WINDOWS_MSI_NEWER (the same build with a
// higher version number); scripts/test-windows.sh makes both. The tests
// install into the Wine prefix's own Program Files, so they run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// These paths are relative to the installation folder. expect_installed_version appends them to
// its Unix form, hence the '/' between the names. A file newly added to the package goes unchecked
// until it is listed here.
const char* const INSTALLED_FILES[] = {"quorvia-data-manager.exe",
                                       "quorvia-payload.exe",
                                       "README.md",
                                       "LICENSE",
                                       "manual/quorvia-data-manager.txt",
                                       "manual/quorvia-payload.txt",
                                       "examples/staffing.csv"};

// An unset variable and one set to nothing both come back as "", so callers need only test
// empty(). The null check has to stay, since a std::string must not be built from a null pointer.
std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string lower_case(std::string text) {
  // std::tolower is defined only for EOF and values that fit unsigned char. Where char is signed,
  // a byte above 0x7F would reach it as a negative number, so the lambda takes unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The ProductVersion of a package's Property table, as msitools reads it.
std::string product_version(const std::string& msi) {
  const RunResult table =
      run_program(program_on_path("msiinfo"), {"msiinfo", "export", msi, "Property"});
  std::istringstream lines(unix_line_ends(table.out));
  for (std::string line; std::getline(lines, line);) {
    // Matching at position 0 with the tab included leaves out a property whose name merely begins
    // with ProductVersion. The row "ProductVersion<tab>1.2.3" gives "1.2.3".
    if (line.rfind("ProductVersion\t", 0) == 0) return line.substr(line.find('\t') + 1);
  }
  return "";
}

// Each test starts from a fresh installation of the package in msi_ and TearDown removes whatever
// installed_ still names. That matters because all tests share one Wine prefix and one
// installation folder.
class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    msi_ = setting("QDM_E2E_WINDOWS_MSI");
    // Without a package the tests are skipped, but once a package is named, a missing tool counts
    // as a failure.
    if (msi_.empty()) GTEST_SKIP() << "QDM_E2E_WINDOWS_MSI names no Windows Installer package";
    ASSERT_TRUE(wine_.found()) << "wine is not on the PATH";
    ASSERT_FALSE(program_on_path("msiinfo").empty()) << "msiinfo (msitools) is not on the PATH";
    folder_ = wine_.unix_path(WINDOWS_INSTALL_FOLDER);
    ASSERT_FALSE(folder_.empty());
    // With files left from an earlier installation, the later checks could pass without this
    // package having installed anything.
    ASSERT_FALSE(fs::exists(folder_)) << folder_ << " is there before the installation";
    install(msi_);
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp has skipped or failed. installed_ is then still
    // empty and there is nothing to remove.
    if (!installed_.empty()) uninstall();
  }

  void install(const std::string& msi) {
    const RunResult run = wine_.run("msiexec", {"/i", msi, "/qn"}, dir_.path().string());
    ASSERT_EQ(run.status, 0) << msi << "\n" << run.out << run.err;
    // This is reached only after a successful run, because ASSERT_EQ returns from the function on
    // failure. After an upgrade it names the newer package, the one that uninstall() then has to
    // pass to msiexec.
    installed_ = msi;
  }

  void uninstall() {
    const RunResult run = wine_.run("msiexec", {"/x", installed_, "/qn"}, dir_.path().string());
    // Cleared before the status is checked, so that TearDown does not repeat an uninstallation
    // that has just failed.
    installed_.clear();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }

  RunResult run_installed(const std::string& program, const std::vector<std::string>& args) {
    return wine_.run(WINDOWS_INSTALL_FOLDER + "\\" + program, args, dir_.path().string());
  }

  std::vector<UninstallEntry> entries() {
    return uninstall_entries(wine_, "quorvia-data-manager", dir_.path().string());
  }

  void expect_installed_version(const std::string& version) {
    for (const char* name : INSTALLED_FILES) {
      EXPECT_TRUE(fs::is_regular_file(folder_ / name)) << name;
    }
    const std::vector<UninstallEntry> found = entries();
    // After an upgrade, a second entry would mean that the older product is still registered
    // beside the newer one. The front() calls below also rely on there being an entry.
    ASSERT_EQ(found.size(), 1u) << "one entry under Apps and Features";
    EXPECT_EQ(found.front().display_version, version);
    EXPECT_NE(found.front().uninstall_string.find("MsiExec.exe /X{"), std::string::npos)
        << found.front().uninstall_string;
    const RunResult shown = run_installed("quorvia-data-manager.exe", {"version"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Version "), std::string::npos) << shown.out;
  }

  // What Windows Installer keeps of the installed products and components.
  std::string installer_registry() {
    std::string all;
    for (const char* key : {"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer",
                            "HKLM\\Software\\Classes\\Installer"}) {
      all += wine_.run("reg", {"query", key, "/s"}, dir_.path().string()).out;
    }
    return all;
  }

  TempDir dir_;
  WineRunner wine_;
  std::string msi_;
  std::string installed_;
  fs::path folder_;
};

TEST_F(WindowsInstaller, InstallsTheProgramsTheManualAndTheExamplesUnderProgramFiles) {
  const std::string version = product_version(msi_);
  ASSERT_FALSE(version.empty());
  expect_installed_version(version);
  // The space after the number makes the match exact: "Version 1.2 " is not found in "Version
  // 1.2.3 ". expect_installed_version looks only for the word "Version ".
  const RunResult shown = run_installed("quorvia-data-manager.exe", {"version"});
  EXPECT_NE(shown.out.find("Version " + version + " "), std::string::npos) << shown.out;
  EXPECT_EQ(run_installed("quorvia-payload.exe", {"help"}).status, 0);
}

TEST_F(WindowsInstaller, ImportsAndExportsFromTheInstalledFolder) {
  StandinService service(false);
  const RunResult import =
      run_installed("quorvia-data-manager.exe",
                    {"--svc-url", service.base_url(), "import:employee", "-u", "demo", "-p", "pw",
                     "staffing-csv", WINDOWS_INSTALL_FOLDER + "\\examples\\staffing.csv"});
  ASSERT_EQ(import.status, 0) << import.err;
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The input was staffing.csv. The .xml name shows that the service gets the converted data, not
  // the CSV file itself.
  EXPECT_EQ(requests.front().decoded.at("Filename"), "staffing.xml");

  service.serve_file("/positions.xml", "<positions><p id=\"1\"/></positions>\n", "application/xml");
  const std::string output = dir_.file("positions.xml");
  const RunResult exported = run_installed(
      "quorvia-data-manager.exe",
      {"export", "-u", "demo", "-p", "pw", service.base_url() + "/positions.xml", output});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(read_file(output), "<positions><p id=\"1\"/></positions>\n");
}

TEST_F(WindowsInstaller, ANewerPackageReplacesTheInstalledOneInPlace) {
  const std::string newer = setting("QDM_E2E_WINDOWS_MSI_NEWER");
  ASSERT_FALSE(newer.empty()) << "QDM_E2E_WINDOWS_MSI_NEWER names no newer package";
  const std::string newer_version = product_version(newer);
  // With equal versions the check after the upgrade could not tell which of the two packages is
  // installed.
  ASSERT_NE(newer_version, product_version(msi_));
  // A file the older package installed and someone changed since.
  write_file((folder_ / "examples" / "staffing.csv").string(), "changed\n");

  // The older package is deliberately not uninstalled first, since replacing it is the newer
  // package's task.
  install(newer);
  expect_installed_version(newer_version);
  EXPECT_NE(read_file((folder_ / "examples" / "staffing.csv").string()), "changed\n");
}

TEST_F(WindowsInstaller, UninstallingAnUpgradedInstallationLeavesNothingBehind) {
  const std::string newer = setting("QDM_E2E_WINDOWS_MSI_NEWER");
  ASSERT_FALSE(newer.empty()) << "QDM_E2E_WINDOWS_MSI_NEWER names no newer package";
  // Shows that the name does appear while the program is installed. Without this, the final check
  // for its absence would also pass if the registry never mentioned it. Lower case makes both
  // searches independent of how the registry spells it.
  ASSERT_NE(lower_case(installer_registry()).find("quorvia-data-manager"), std::string::npos)
      << "the installed components are registered";
  install(newer);

  // This also empties installed_, so TearDown does not try to uninstall again.
  uninstall();
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(lower_case(installer_registry()).find("quorvia-data-manager"), std::string::npos);
}

}  // namespace
