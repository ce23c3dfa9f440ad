// The Windows program given the paths a Windows user types: drive letters,
// '\' and '/' between the names, paths relative to the current folder or to
// the current drive, other spellings of one file. Wine maps drive Z: to "/",
// so "Z:\tmp\x" is the file the tests know as "/tmp/x".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/windows_names.h"
#include "standin/standin_service.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;
using namespace qdm_test;
using qdm_standin::StandinService;

constexpr const char* PASSWORD = "W1n-Pw";
// The sheet puts the text of the first "a" element into "mapped": <a>42</a> becomes
// <mapped>42</mapped>. Finding that in the upload shows that the sheet was both found and applied.
constexpr const char* STYLESHEET =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><mapped><xsl:value-of select=\"//a\"/></mapped></xsl:template>"
    "</xsl:stylesheet>";
constexpr const char* DOCUMENT = "<?xml version=\"1.0\"?>\n<list><item>1</item></list>\n";

// How a user may name the file `path` (absolute, as the tests know it) to a
// program whose current folder is `folder`.
struct Spelling {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. Both
  // paths are Unix paths, and the result is what the user would type.
  std::string (*spell)(const fs::path& path, const fs::path& folder);
};
// For /tmp/t/x in the folder /tmp/t the five spellings are Z:\tmp\t\x, Z:/tmp/t/x, .\x, \tmp\t\x
// and \\qdm-test\root\tmp\t\x.
const Spelling SPELLINGS[] = {
    {"drive_and_backslashes",
     [](const fs::path& path, const fs::path&) { return "Z:" + backslashed(path.string()); }},
    {"drive_and_slashes",
     [](const fs::path& path, const fs::path&) { return "Z:" + path.string(); }},
    {"relative_to_the_current_folder",
     [](const fs::path& path, const fs::path& folder) {
       // Works on the text of the two paths alone, so the file need not exist. ExportPath relies
       // on that when it spells an output name that is still a template.
       return ".\\" + backslashed(path.lexically_relative(folder).string());
     }},
    {"rooted_on_the_current_drive",
     [](const fs::path& path, const fs::path&) { return backslashed(path.string()); }},
    {"on_a_share",
     [](const fs::path& path, const fs::path&) { return SHARE + backslashed(path.string()); }},
};

// Case names instead of bytes in the test runner's listings.
void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

// The tests of a suite share one service, while each has its own folder. GoogleTest runs the
// static set-up once for every suite derived from this class, so each suite gets a new service
// with /doc.xml in place.
class WindowsPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The share's link is needed only when a Windows program is tested, and it must exist before
    // any test uses the share spelling.
    if (program_under_test().windows) make_test_share();
    service_ = new StandinService(false);
    service_->serve_file("/doc.xml", DOCUMENT, "application/xml");
  }
  static void TearDownTestSuite() {
    delete service_;
    // service_ is one variable for all derived suites, so it must not keep pointing to the deleted
    // service between them.
    service_ = nullptr;
  }
  void SetUp() override {
    QDM_SKIP_UNLESS_WINDOWS();
    // The service outlives the single test. Without this, received_file() and the request counts
    // would include uploads of earlier tests.
    service_->clear_requests();
  }

  // Runs the program in the test's folder.
  RunResult run_here(const std::vector<std::string>& args, RunOptions options = {}) const {
    // Only an empty folder is filled in, so a caller can choose another one, as SameFileSpelling
    // does to give "." and ".." their meaning.
    if (options.working_directory.empty()) options.working_directory = dir_.path().string();
    return run_qdm(args, options);
  }
  // The file name goes to the program exactly as given, which lets a test compare it with the
  // program's messages. The extra arguments follow it.
  RunResult import(const std::string& type, const std::string& file,
                   const std::vector<std::string>& extra = {}, const RunOptions& options = {}) {
    std::vector<std::string> args{
        "--svc-url", service_->base_url(), "import:employee", "-u", "demo", "-p", PASSWORD, type,
        file};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_here(args, options);
  }
  std::string spelled(const Spelling& spelling, const fs::path& path) const {
    // Relative spellings start from the test's folder, which is also the default folder of
    // run_here. With another working directory they would name a different file.
    return spelling.spell(path, dir_.path());
  }
  // The single file the service received.
  std::string received_file() const {
    const auto requests = service_->requests();
    // ASSERT macros cannot be used in a function that returns a value. The text takes their place:
    // a failed comparison then shows, for example, "(0 requests)".
    if (requests.size() != 1) return "(" + std::to_string(requests.size()) + " requests)";
    return requests[0].decoded.at("File");
  }

  static StandinService* service_;
  TempDir dir_;
};

StandinService* WindowsPaths::service_ = nullptr;

// Five spellings, each with a plain and a protected stylesheet, make ten cases.
class StylesheetPath : public WindowsPaths,
                       public testing::WithParamInterface<std::tuple<Spelling, bool>> {};

// libxslt takes a plain stylesheet's name for a URL, in which "Z:" would be
// a scheme and '\' no separator; a protected one is read as a file.
TEST_P(StylesheetPath, FindsTheStylesheetAndTheServiceGetsTheMappedData) {
  const auto& [spelling, is_protected] = GetParam();
  const std::string plain = dir_.write("map.xsl", STYLESHEET);
  std::string stylesheet = plain;
  if (is_protected) {
    stylesheet = dir_.file("map.cslt");
    // The protected sheet is made from the plain one, so both variants must yield the same mapped
    // data and differ only in how the file is read.
    const RunResult protect = run_payload_tool({"protect", plain, stylesheet});
    ASSERT_EQ(protect.status, 0) << protect.err;
  }
  const std::string data = dir_.write("staff.xml", "<a>42</a>\n");
  const RunResult run = import("staffing-xml", data, {"--xml-conv", spelled(spelling, stylesheet)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(received_file().find("<mapped>42</mapped>"), std::string::npos) << received_file();
}

INSTANTIATE_TEST_SUITE_P(Cases, StylesheetPath,
                         testing::Combine(testing::ValuesIn(SPELLINGS), testing::Bool()),
                         [](const auto& info) {
                           return case_name({std::get<0>(info.param).name,
                                             std::get<1>(info.param) ? "protected" : "plain"});
                         });

// A file action after the import of "in/staff.csv": the input and the
// archive folder as typed, the -R template, and where the file must end up.
struct FileActionCase {
  const char* name;
  std::string (*spell_input)(const fs::path& path, const fs::path& folder);
  // When the action archives the file, the first element is the option and the second the folder
  // as typed, because the test builds the expected message from actions[1].
  std::vector<std::string> (*actions)(const fs::path& folder);
  const char* archived;  // under the test's folder; "" when nothing is archived
  // Starts with '\' because the program puts a backslash between the folder and the file name,
  // even when the folder was typed with slashes.
  const char* target;    // the target the program names, under the spelled folder
  bool input_stays;
};
// In the -R templates "%%f" stands for the input's file name with its extension: "done_%%f" gives
// done_staff.csv and "%%f.bak" gives staff.csv.bak. Without -R the name stays as it is. Both
// percent signs reach the program, as these strings go through no printf.
const FileActionCase FILE_ACTION_CASES[] = {
    {"move_from_drive_and_slashes",
     [](const fs::path& path, const fs::path&) { return "Z:" + path.string(); },
     [](const fs::path& folder) -> std::vector<std::string> {
       return {"-M", "Z:" + backslashed((folder / "archive").string()), "-R", "done_%%f"};
     },
     "archive/done_staff.csv", "\\done_staff.csv", false},
    {"copy_from_drive_and_backslashes",
     [](const fs::path& path, const fs::path&) { return "Z:" + backslashed(path.string()); },
     [](const fs::path& folder) -> std::vector<std::string> {
       return {"-C", "Z:" + (folder / "archive").string()};
     },
     "archive/staff.csv", "\\staff.csv", true},
    {"move_from_mixed_separators",
     [](const fs::path& path, const fs::path&) {
       // Gives Z:/.../in\staff.csv, where only the last separator is a backslash. The program has
       // to split off the file name at either kind, or the archived name would contain part of the
       // path.
       return "Z:" + path.parent_path().string() + "\\" + path.filename().string();
     },
     [](const fs::path& folder) -> std::vector<std::string> {
       // The archive folder has no drive here, so it is found from the root of the current drive.
       return {"-M", (folder / "archive").string()};
     },
     "archive/staff.csv", "\\staff.csv", false},
    {"copy_relative_with_slashes",
     [](const fs::path&, const fs::path&) -> std::string { return "in/staff.csv"; },
     [](const fs::path&) -> std::vector<std::string> {
       return {"-C", "archive", "-R", "%%f.bak"};
     },
     "archive/staff.csv.bak", "\\staff.csv.bak", true},
    {"move_relative",
     [](const fs::path&, const fs::path&) -> std::string { return "in\\staff.csv"; },
     [](const fs::path&) -> std::vector<std::string> {
       return {"-M", "archive"};
     },
     "archive/staff.csv", "\\staff.csv", false},
    {"copy_into_a_folder_with_spaces",
     [](const fs::path& path, const fs::path&) { return "Z:" + backslashed(path.string()); },
     [](const fs::path& folder) -> std::vector<std::string> {
       return {"-C", "Z:" + backslashed((folder / "old imports").string()), "-R", "copy of %%f"};
     },
     "old imports/copy of staff.csv", "\\copy of staff.csv", true},
    {"move_from_a_share_to_a_share",
     [](const fs::path& path, const fs::path&) { return SHARE + backslashed(path.string()); },
     [](const fs::path& folder) -> std::vector<std::string> {
       return {"-M", SHARE + backslashed((folder / "archive").string()), "-R", "%%f.done"};
     },
     "archive/staff.csv.done", "\\staff.csv.done", false},
    {"delete_by_drive_and_backslashes",
     [](const fs::path& path, const fs::path&) { return "Z:" + backslashed(path.string()); },
     [](const fs::path&) -> std::vector<std::string> { return {"-D"}; }, "", "", false},
};

void PrintTo(const FileActionCase& c, std::ostream* out) { *out << c.name; }

class FileActionPath : public WindowsPaths, public testing::WithParamInterface<FileActionCase> {
 protected:
  void SetUp() override {
    // The base class comes first for its skip and the clearing of requests. A return from it does
    // not end this method, so the folders are made in either case.
    WindowsPaths::SetUp();
    // All three exist in every case, so the count at the end of the test can list both archive
    // folders whichever one the case uses.
    for (const char* folder : {"in", "archive", "old imports"}) {
      fs::create_directory(dir_.path() / folder);
    }
  }
};

TEST_P(FileActionPath, PutsTheFileWhereTheTemplateSays) {
  const FileActionCase& c = GetParam();
  const fs::path input = dir_.write("in/staff.csv", "Id;Name\n1;Ada\n");
  const std::string typed_input = c.spell_input(input, dir_.path());
  const std::vector<std::string> actions = c.actions(dir_.path());
  std::vector<std::string> extra = actions;
  // With -v the program reports each step, and those lines are what the test compares.
  extra.push_back("-v");
  const RunResult run = import("staffing-csv", typed_input, extra);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(received_file().find("<String>Ada</String>"), std::string::npos);
  EXPECT_EQ(fs::exists(input), c.input_stays);
  // The expected output grows with the action. For move_relative it is "File imported.", then the
  // copy from in\staff.csv to archive\staff.csv, then the deletion of in\staff.csv: a move is
  // reported as a copy and a deletion.
  std::string expected_out = "File imported.\n";
  if (*c.archived != '\0') {
    EXPECT_EQ(read_file(dir_.file(c.archived)), "Id;Name\n1;Ada\n");
    // actions[1] exists only when something is archived, since the delete case has "-D" alone.
    // Both names must appear as the user typed them, not in a normalised form.
    expected_out += "Copyied file " + typed_input + " to " + actions[1] + c.target + "\n";
  }
  if (!c.input_stays) expected_out += "Deleted file " + typed_input + "\n";
  EXPECT_EQ(run.out, expected_out);
  // Nothing but the expected file: no stray name made of the whole input path.
  EXPECT_EQ(names_in(dir_.path() / "archive").size() + names_in(dir_.path() / "old imports").size(),
            *c.archived != '\0' ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileActionPath, testing::ValuesIn(FILE_ACTION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The two runs build on each other: the refused copy must leave both files as they were, because
// the second run moves the same input onto the same old copy.
TEST_F(WindowsPaths, ExistingArchiveFileIsReplacedOnlyWithForce) {
  fs::create_directory(dir_.path() / "archive");
  const std::string input = dir_.write("staff.xml", "<a>new</a>\n");
  const std::string old_copy = dir_.write("archive/staff.xml", "<a>old</a>\n");
  const std::string archive = "Z:" + backslashed(dir_.file("archive"));
  RunResult run = import("staffing-xml", "Z:" + backslashed(input), {"-C", archive});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "ERROR: Unable to copy/move file " + archive + "\\staff.xml (File already exists)\n");
  EXPECT_EQ(read_file(old_copy), "<a>old</a>\n");

  run = import("staffing-xml", "Z:" + backslashed(input), {"-M", archive, "--force"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(old_copy), "<a>new</a>\n");
  EXPECT_FALSE(fs::exists(input));
  // Also shows that the replacement leaves no temporary or backup file beside the target.
  EXPECT_EQ(names_in(dir_.path() / "archive"), std::vector<std::string>{"staff.xml"});
}

// The 8.3 name Wine gives the folder `name` in `parent`, from the listing
// of its command interpreter; nullopt when it shows none.
std::optional<std::string> short_name_of(const fs::path& parent, const std::string& name) {
  const std::vector<std::string> command =
      launch_command("cmd", {"/c", "dir", "/x", "Z:" + backslashed(parent.string())});
  const RunResult listing = run_program(command.front(), command);
  std::istringstream lines(unix_line_ends(listing.out));
  for (std::string line; std::getline(lines, line);) {
    // A folder's line has the form "<DIR>  INCOMI~1  incoming files", after the date and time.
    const size_t dir_mark = line.find("<DIR>");
    // The space before the name keeps out a folder whose name only ends in the same letters, such
    // as "xincoming files".
    if (dir_mark == std::string::npos || !line.ends_with(" " + name)) continue;
    // The 5 is the length of "<DIR>", so the first word after it is the short name. When that
    // column is blank, the word is "incoming" from the long name; it has no '~' and the line is
    // passed over.
    std::istringstream words(line.substr(dir_mark + 5));
    std::string short_name;
    words >> short_name;
    if (short_name.find('~') != std::string::npos) return short_name;
  }
  return std::nullopt;
}

// Another way to name the folder of the input (`folder`, the test's folder
// in which it lies), and the folder the program runs in.
struct FolderSpelling {
  const char* name;
  std::string (*spell)(const fs::path& folder, const fs::path& test_folder);
  // Only the relative spellings depend on it: "." names the input's folder only when the program
  // runs there. "" stands for the test's folder itself.
  const char* working_folder;  // under the test's folder
};
// Each entry must lead to the folder "incoming files", which holds the input, so that source and
// target are one file under two names.
const FolderSpelling SAME_FOLDER_SPELLINGS[] = {
    {"other_case",
     [](const fs::path& folder, const fs::path&) {
       std::string text = "Z:" + backslashed(folder.string());
       // Changes the whole path, the temporary folder's part included, so finding it depends on
       // Wine ignoring case in every name along the way.
       std::transform(text.begin(), text.end(), text.begin(),
                      [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
       return text;
     },
     ""},
    {"slashes", [](const fs::path& folder, const fs::path&) { return "Z:" + folder.string(); }, ""},
    {"dot", [](const fs::path&, const fs::path&) -> std::string { return "."; }, "incoming files"},
    {"dot_backslash", [](const fs::path&, const fs::path&) -> std::string { return ".\\"; },
     "incoming files"},
    {"share",
     [](const fs::path& folder, const fs::path&) { return SHARE + backslashed(folder.string()); },
     ""},
    {"dot_dot",
     [](const fs::path&, const fs::path&) -> std::string { return "..\\incoming files"; },
     "archive"},
    {"short_name",
     [](const fs::path&, const fs::path& test_folder) -> std::string {
       const std::optional<std::string> short_name = short_name_of(test_folder, "incoming files");
       // An empty result means that there is no short name to try, and the test then skips the
       // case.
       return short_name ? "Z:" + backslashed(test_folder.string()) + "\\" + *short_name : "";
     },
     ""},
};

void PrintTo(const FolderSpelling& c, std::ostream* out) { *out << c.name; }

class SameFileSpelling : public WindowsPaths, public testing::WithParamInterface<FolderSpelling> {};

// With --force the existing target would be deleted first: the input itself.
TEST_P(SameFileSpelling, IsRefusedAndTheInputKept) {
  const FolderSpelling& c = GetParam();
  fs::create_directory(dir_.path() / "incoming files");
  fs::create_directory(dir_.path() / "archive");
  const std::string input = dir_.write("incoming files/staff.xml", "<a>1</a>\n");
  const std::string folder = c.spell(dir_.path() / "incoming files", dir_.path());
  if (folder.empty()) GTEST_SKIP() << "Wine shows no 8.3 name for the folder";
  RunOptions options;
  // Appending "" adds no more than a trailing separator, so those cases run in the test's folder.
  options.working_directory = (dir_.path() / c.working_folder).string();
  // The input is always given by its full path, and only the target folder is spelled differently.
  // Comparing the two names as text would therefore not reveal that they are the same file.
  const RunResult run =
      import("staffing-xml", "Z:" + backslashed(input), {"-M", folder, "-F"}, options);
  EXPECT_EQ(run.status, 3);
  // The message repeats the folder as typed and adds '\' and the name, so "dot_backslash" is
  // expected to show two backslashes in a row.
  EXPECT_EQ(run.err, "ERROR: Unable to copy/move file " + folder +
                         "\\staff.xml (Source and target are the same file)\n");
  EXPECT_EQ(read_file(input), "<a>1</a>\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFileSpelling, testing::ValuesIn(SAME_FOLDER_SPELLINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// "file:" and then a path that holds a colon of its own; the file written
// by Notepad, with CRLF line ends.
struct PasswordFileCase {
  const char* contents;
  const char* password;
};
// Only the first line counts, and blanks inside it are kept. The last case starts with an empty
// line, which gives an empty password and not the text below it.
const PasswordFileCase PASSWORD_FILE_CASES[] = {
    {"Pa55word\r\n", "Pa55word"},
    {"Pa55word\r\nsecond line\r\n", "Pa55word"},
    {"Pa55 word\r\n\r\n", "Pa55 word"},
    {"\r\nnot this\r\n", ""},
};

void PrintTo(const PasswordFileCase& c, std::ostream* out) {
  *out << "password \"" << c.password << "\"";
}

// Five spellings with four files each make twenty cases.
class PasswordFilePath
    : public WindowsPaths,
      public testing::WithParamInterface<std::tuple<Spelling, PasswordFileCase>> {};

TEST_P(PasswordFilePath, GivesTheFirstLineWithoutItsLineEnd) {
  const auto& [spelling, c] = GetParam();
  const std::string file = dir_.write("password.txt", c.contents);
  const std::string data = dir_.write("staff.xml", "<a/>");
  // import() always passes the fixed password, so the command is written out here with "file:" in
  // its place.
  const RunResult run =
      run_here({"--svc-url", service_->base_url(), "import:employee", "-u", "demo", "-p",
                "file:" + spelled(spelling, file), "staffing-xml", data});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The service receives the password in this field, which makes it the place to see what was read
  // from the file.
  EXPECT_EQ(requests[0].decoded.at("AuthenticationKey"), c.password);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordFilePath,
                         testing::Combine(testing::ValuesIn(SPELLINGS),
                                          testing::ValuesIn(PASSWORD_FILE_CASES)),
                         [](const auto& info) {
                           // The password files have no names of their own, and four cases share
                           // each spelling. The index keeps the test names unique, as GoogleTest
                           // requires.
                           return case_name(info.index, {std::get<0>(info.param).name});
                         });

class ExportPath : public WindowsPaths, public testing::WithParamInterface<Spelling> {};

// The refused export must leave the old contents alone, and the same command with -F then replaces
// them. Messages name the output as typed, whatever its spelling.
TEST_P(ExportPath, ExistingOutputIsReplacedOnlyWithForce) {
  const std::string output = dir_.write("out.xml", "keep me");
  const std::string typed = spelled(GetParam(), output);
  const std::string url = service_->base_url() + "/doc.xml";
  RunResult run = run_here({"export", url, typed});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "ERROR: Unable to write file: " + typed + " (File already exists)\n");
  EXPECT_EQ(read_file(output), "keep me");

  run = run_here({"export", url, typed, "-F", "-v"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Data exported from " + url + "\nData written to " + typed + "\n");
  EXPECT_EQ(read_file(output), DOCUMENT);
  // The file was replaced in its place, with no temporary file left in the folder.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"out.xml"});
}

TEST_P(ExportPath, TimeStampTemplateNamesTheNewFile) {
  fs::create_directory(dir_.path() / "exports");
  // The template is spelled before the program expands it, so the percent signs pass through each
  // kind of path unchanged.
  const std::string typed = spelled(GetParam(), dir_.path() / "exports" / "staff-%Y%m%d.xml");
  const RunResult run = run_here({"export", service_->base_url() + "/doc.xml", typed});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> written = names_in(dir_.path() / "exports");
  ASSERT_EQ(written.size(), 1u);
  // Year, month and day give four, two and two digits, hence \d{8}. Matching a pattern instead of
  // today's date keeps the test from failing when it runs across midnight.
  EXPECT_TRUE(std::regex_match(written[0], std::regex("staff-\\d{8}\\.xml"))) << written[0];
  EXPECT_EQ(read_file(dir_.file("exports/" + written[0])), DOCUMENT);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportPath, testing::ValuesIn(SPELLINGS),
                         [](const auto& info) { return std::string(info.param.name); });

class CaBundlePath : public WindowsPaths, public testing::WithParamInterface<Spelling> {};

// The bundle is read by the TLS library, not by the program's own file calls.
TEST_P(CaBundlePath, MakesTheStandInTrustedOverHttps) {
  // The suite's shared service is reached without TLS, so this test starts one of its own and
  // counts the requests on that one.
  const StandinService service(true);
  const std::string bundle = dir_.write("stand-in.pem", read_file(service.ca_bundle_path()));
  RunOptions options;
  options.env["QDM_CA_BUNDLE"] = spelled(GetParam(), bundle);
  const RunResult run = run_here({"--svc-url", service.base_url(), "import:employee", "-u", "demo",
                                  "-p", PASSWORD, "staffing-xml", dir_.write("staff.xml", "<a/>")},
                                 options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(service.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaBundlePath, testing::ValuesIn(SPELLINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
