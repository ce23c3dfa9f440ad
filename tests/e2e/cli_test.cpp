// The command line of the real binary: help and version pages, option errors
// and their exit statuses.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/case_name.h"

namespace {

using namespace qdm_test;

// The result is compared whole with what the program prints, so a change to a page's text, even to
// a blank or a line end, needs the same change in the file under help/.
std::string help_page(const std::string& name) {
  return read_file(std::string(QDM_TEST_DATA_DIR) + "/help/" + name);
}

// Brackets keep empty words and blanks visible in failure messages: {"--server", ""} becomes
// "[--server][]", where joining with blanks would hide the second word.
std::string join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += "[" + word + "]";
  return text;
}

// The arguments of a run as a test name.
std::string args_name(size_t index, const std::vector<std::string>& args) {
  // GoogleTest wants names that are unique within a suite and made of letters, digits and
  // underscores, which raw arguments such as "-v" or ":" are not. The words are therefore joined
  // into one text and handed to case_name with the index; without arguments that text is empty.
  std::string words;
  for (const std::string& word : args) words += word + " ";
  return case_name(index, {words});
}

struct HelpCase {
  std::vector<std::string> args;
  const char* page;
};
// An empty command line and one with options alone both count as a request for the general page.
// "--proxy h:1" after "help" shows that a global option may follow the command and that its value
// is not taken for a command name. For "help export nosuch words" the first name picks the page
// and the rest is ignored.
const HelpCase HELP_CASES[] = {
    {{}, "general.txt"},
    {{"help"}, "general.txt"},
    {{"-v"}, "general.txt"},
    {{"--verbose", "help", "--proxy", "h:1"}, "general.txt"},
    {{"help", "import:employee"}, "import_employee.txt"},
    {{"help", "import:recruiting"}, "import_recruiting.txt"},
    {{"help", "export", "nosuch", "words"}, "export.txt"},
    {{"help", "help"}, "help_help.txt"},
    {{"help", "version"}, "help_version.txt"},
};

class HelpPage : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpPage, MatchesTheExpectedTextByteForByte) {
  const HelpCase& c = GetParam();
  const RunResult result = run_qdm(c.args);
  // Both streams are compared exactly, so "-v" must not add a single line to either of them on a
  // help run.
  EXPECT_EQ(result.status, 0) << join(c.args);
  EXPECT_EQ(result.err, "") << join(c.args);
  EXPECT_EQ(result.out, help_page(c.page)) << join(c.args);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelpPage, testing::ValuesIn(HELP_CASES),
                         [](const auto& info) { return args_name(info.index, info.param.args); });

TEST(HelpPages, UnknownCommandNamePrintsTheErrorAndTheGeneralPage) {
  // The second value is what must follow the line end of the error line. For "nosuch" that is one
  // empty line; for "Export" the whole of stderr is "ERROR: Invalid command specified: Export" and
  // then the indented suggestion line.
  const std::pair<std::string, std::string> cases[] = {{"nosuch", "\n"},
                                                       {"Export", "  did you mean 'export'?\n"},
                                                       {"versoin", "  did you mean 'version'?\n"}};
  for (const auto& [name, after] : cases) {
    const RunResult result = run_qdm({"help", name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ERROR: Invalid command specified: " + name + "\n" + after);
    // The general page goes to stdout although the run fails; only the error and its suggestion
    // belong on stderr.
    EXPECT_EQ(result.out, help_page("general.txt"));
  }
}

// A command given arguments, but not the number it needs, shows its page on
// stderr, then the line that names what is missing or extra, and fails: a job
// whose variable came out empty must not pass, even when all its words were
// empty and only the options are left. The bare command word still shows the
// page as a request for help.
struct WrongCountCase {
  std::vector<std::string> args;
  const char* page;
  const char* error;
};
const WrongCountCase WRONG_COUNT_CASES[] = {
    {{"import:employee", "-u", "a", "-p", "b", "staffing-csv"},
     "import_employee.txt",
     "Missing argument: <file>"},
    {{"import:recruiting", "-u", "a", "-p", "b", "applicants-csv"},
     "import_recruiting.txt",
     "Missing argument: <file>"},
    {{"import:employee", "staffing-csv", "a.csv", "b.csv", "c.csv"},
     "import_employee.txt",
     "Extra argument: c.csv"},
    {{"import:employee", "staffing-csv", "a.csv", "b.csv", "c.csv", ""},
     "import_employee.txt",
     "Extra arguments: c.csv "},
    {{"import:employee", "-u", "a", "-p", "b"},
     "import_employee.txt",
     "Missing arguments: <type> <file>"},
    {{"-v", "import:employee"}, "import_employee.txt", "Missing arguments: <type> <file>"},
    {{"export", "-F"}, "export.txt", "Missing arguments: <url> <file>"},
    {{"export", "https://host.invalid/data"}, "export.txt", "Missing argument: <file>"},
    {{"export", "https://host.invalid/data", "out.csv", "more.csv"},
     "export.txt",
     "Extra argument: more.csv"},
};

class WrongArgumentCount : public testing::TestWithParam<WrongCountCase> {};

TEST_P(WrongArgumentCount, PrintsTheCommandPageOnStderrAndEndsWithStatusOne) {
  const WrongCountCase& c = GetParam();
  const RunResult result = run_qdm(c.args);
  EXPECT_EQ(result.status, 1) << join(c.args);
  EXPECT_EQ(result.out, "") << join(c.args);
  EXPECT_EQ(result.err, help_page(c.page) + "ERROR: " + c.error + "\n") << join(c.args);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrongArgumentCount, testing::ValuesIn(WRONG_COUNT_CASES),
                         [](const auto& info) { return args_name(info.index, info.param.args); });

// TEST takes the suite name as a mere label and does not use the fixture class above. The
// parameterized tests are registered under the prefix "Cases/", so the two groups do not clash.
TEST(WrongArgumentCount, TheBareCommandWordIsARequestForItsPage) {
  // std::pair deduces const char* for both members, which gives the three elements one common type
  // although the literals differ in length; a range-for over a braced list needs that.
  for (const auto& [command, page] : {std::pair{"import:employee", "import_employee.txt"},
                                      std::pair{"import:recruiting", "import_recruiting.txt"},
                                      std::pair{"export", "export.txt"}}) {
    const RunResult result = run_qdm({command});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.err, "") << command;
    EXPECT_EQ(result.out, help_page(page)) << command;
  }
}

// The option-like spellings give exactly what the command words give: same
// output on both streams, same status.
struct AliasRun {
  std::vector<std::string> alias_args;
  std::vector<std::string> command_args;
};
const AliasRun ALIAS_RUNS[] = {
    {{"--help"}, {"help"}},
    {{"-h", "import:employee"}, {"help", "import:employee"}},
    {{"-v", "--help", "export", "more"}, {"-v", "help", "export", "more"}},
    {{"--help", "nosuch"}, {"help", "nosuch"}},
    {{"--version"}, {"version"}},
    // After the command word they ask for that command's page.
    {{"import:employee", "--help"}, {"help", "import:employee"}},
    {{"import:employee", "-h"}, {"help", "import:employee"}},
    {{"import:recruiting", "-u", "demo", "staffing-csv", "--help", "x"},
     {"help", "import:recruiting"}},
    {{"export", "-h"}, {"help", "export"}},
};

class CommandAliasRun : public testing::TestWithParam<AliasRun> {};

TEST_P(CommandAliasRun, BehavesLikeTheCommandWord) {
  const AliasRun& c = GetParam();
  const RunResult alias = run_qdm(c.alias_args);
  const RunResult command = run_qdm(c.command_args);
  EXPECT_EQ(alias.status, command.status);
  EXPECT_EQ(alias.out, command.out);
  EXPECT_EQ(alias.err, command.err);
  // Two runs that both printed nothing would pass the comparisons above. The check also holds for
  // "--help nosuch", since the general page is still printed to stdout there.
  EXPECT_FALSE(alias.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandAliasRun, testing::ValuesIn(ALIAS_RUNS),
                         [](const auto& info) {
                           // The alias spelling alone names the test; the command spelling appears
                           // only in the table.
                           return args_name(info.index, info.param.alias_args);
                         });

// The suite above proves only that two runs agree with each other. This test ties the alias to the
// stored page, so both going wrong in the same way would be noticed.
TEST(CommandAliasRun, HelpAloneIsTheGeneralPage) {
  const RunResult result = run_qdm({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, help_page("general.txt"));
}

TEST(VersionPage, IsNineBannerLinesOf72ColumnsThenVersionAndMaker) {
  const RunResult result = run_qdm({"version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // This has to be an ASSERT, because back() on an empty string is undefined.
  ASSERT_FALSE(result.out.empty());
  // The final line feed needs its own check: std::getline drops it, so the split lines would look
  // the same with or without it.
  EXPECT_EQ(result.out.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // Nine banner lines, an empty line, the version, an empty line and the maker make 13. The ASSERT
  // ends the test before the indexes below could run past the end of the vector.
  ASSERT_EQ(lines.size(), 13u) << result.out;
  // size() counts bytes, so the 72 columns hold only as long as the banner uses one byte per
  // character.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(lines[i].size(), 72u) << i;
  EXPECT_EQ(lines[9], "");
  // The version and build number are spelled out here, so this line has to change whenever the
  // program's own do.
  EXPECT_EQ(lines[10], "Version 1.20.0 (20251213)");
  EXPECT_EQ(lines[11], "");
  EXPECT_FALSE(lines[12].empty());
}

struct RejectedCase {
  std::vector<std::string> args;
  // The text without the leading "ERROR: " and the final line feed, both of which expect_rejected
  // adds.
  std::string message;
};

// Compares stderr as a whole, so a second error, a warning or a help page after the message makes
// the case fail as surely as a wrong message.
void expect_rejected(const RejectedCase& c, const RunOptions& options = {}) {
  const RunResult result = run_qdm(c.args, options);
  EXPECT_EQ(result.status, 1) << join(c.args);
  EXPECT_EQ(result.err, "ERROR: " + c.message + "\n") << join(c.args);
  EXPECT_EQ(result.out, "") << join(c.args);
}

// Accepted words reach the command's handler: without positional arguments
// the import and export commands print their own page, on standard error with
// status 1 since options were given; help prints it on stdout with status 0.
void expect_accepted(const std::vector<std::string>& args, const RunOptions& options = {}) {
  const RunResult result = run_qdm(args, options);
  ASSERT_TRUE(result.status == 0 || result.status == 1) << join(args) << result.err;
  EXPECT_EQ(result.err.find("ERROR:"), result.err.find("ERROR: Missing arguments: "))
      << join(args) << result.err;
  const std::string& page = result.status == 0 ? result.out : result.err;
  EXPECT_EQ(page.rfind("Usage: ", 0), 0u) << join(args);
}

const std::string CHARSET_LIST_HINT =
    "'quorvia-data-manager import:employee --charset-list' lists the known ones";
const std::string ONLY_ONE =
    "Only one option of --del-file, --copy-file and --move-file can be specified!";
const RejectedCase REJECTED_CASES[] = {
    {{"-u", "demo", "import:employee"}, "Invalid global option specified: -u" + SEE_HELP},
    {{"--charset-list", "import:employee"},
     "Invalid global option specified: --charset-list" + SEE_HELP},
    {{"-x"}, "Invalid global option specified: -x" + SEE_HELP},
    {{"-"}, "Invalid global option specified: -" + SEE_HELP},
    {{"--"}, "Invalid global option specified: --" + SEE_HELP},
    {{"--verbose=1"}, "Invalid global option specified: --verbose" + SEE_HELP},
    {{"import:employee", "-"}, "Invalid option specified: -" + SEE_HELP},
    {{"import:employee", "--"}, "Invalid option specified: --" + SEE_HELP},
    {{"import:employee", "-vF"}, "Invalid option specified: -vF" + SEE_HELP},
    {{"import:employee", "-verbose"}, "Invalid option specified: -verbose" + SEE_HELP},
    {{"import:employee", "--v"},
     "Invalid option specified: --v\n  did you mean '--verbose'?" + SEE_HELP},
    {{"import:employee", "--Title", "x"},
     "Invalid option specified: --Title\n  did you mean '--title'?" + SEE_HELP},
    {{"import:employee", "--forse"},
     "Invalid option specified: --forse\n  did you mean '--force'?" + SEE_HELP},
    {{"export", "-t", "x"}, "Invalid option specified: -t" + SEE_HELP},
    {{"export", "--charset-list"}, "Invalid option specified: --charset-list" + SEE_HELP},
    {{"export", "--csv-conv"}, "Invalid option specified: --csv-conv" + SEE_HELP},
    {{"export", "--delete-file"}, "Invalid option specified: --delete-file" + SEE_HELP},
    {{"help", "-u", "demo"}, "Invalid option specified: -u" + SEE_HELP},
    {{"version", "--force"}, "Invalid option specified: --force" + SEE_HELP},
    {{"import:employee", "--title"}, "Argument(s) for --title missing!"},
    {{"import:employee", "-t"}, "Argument(s) for -t missing!"},
    {{"export", "--charset-conv", "UTF-8"}, "Argument(s) for --charset-conv missing!"},
    {{"--proxy"}, "Argument(s) for --proxy missing!"},
    {{"import:employee", "-s", "abcde"}, "Invalid server specified: abcde"},
    {{"import:employee", "-s", "abcde", "-S", "Beta"}, "Invalid server specified: abcde"},
    {{"import:employee", "-S", "Beta"}, "Invalid stage specified: Beta"},
    {{"import:employee", "--stage", "stable "}, "Invalid stage specified: stable "},
    {{"import:employee", "--csv-delimiter", ""}, "Invalid delimiter character specified: "},
    {{"import:employee", "--csv-delimiter", ";;"}, "Invalid delimiter character specified: ;;"},
    {{"--proxy", "host"}, "Please specify proxy in the format <host>:<port>"},
    {{"export", "--proxy-auth", "user"},
     "Please specify proxy authentication in the format <username>:<password>"},
    {{"import:employee", "-D", "-D"}, ONLY_ONE},
    {{"import:employee", "--delete-file", "-R", "x", "-D"}, ONLY_ONE},
    {{"import:employee", "-D", "-C", "/no/such/dir"}, ONLY_ONE},
    {{"import:employee", "-D", "-M", "/no/such/dir"}, ONLY_ONE},
    {{"import:employee", "-C", "/no/such/dir"},
     "The specified directory does not exist or is not writable: /no/such/dir"},
    {{"import:employee", "--move-file", "/no/such/dir"},
     "The specified directory does not exist or is not writable: /no/such/dir"},
    {{"export", "--xml-conv", "/no/such/style.xsl"}, "Invalid file specified : /no/such/style.xsl"},
    {{"import:recruiting", "--charset-fix", "NO-SUCH-CHARSET"},
     "Invalid character set specified: NO-SUCH-CHARSET"},
    {{"export", "--charset-conv", "NO-SUCH-CHARSET", "UTF-8"},
     "Invalid character set for conversion specified: NO-SUCH-CHARSET -> UTF-8\n"
     "  Unknown character set: NO-SUCH-CHARSET; " +
         CHARSET_LIST_HINT},
    {{"export", "--charset-conv", "UTF-8", "NO-SUCH-CHARSET"},
     "Invalid character set for conversion specified: UTF-8 -> NO-SUCH-CHARSET\n"
     "  Unknown character set: NO-SUCH-CHARSET; " +
         CHARSET_LIST_HINT},
    {{"import:employee", "--charset-conv", "NO-SUCH", "NOR-THIS"},
     "Invalid character set for conversion specified: NO-SUCH -> NOR-THIS\n"
     "  Unknown character sets: NO-SUCH and NOR-THIS; " +
         CHARSET_LIST_HINT},
    {{"Import:employee"},
     "Invalid command specified: Import:employee\n  did you mean 'import:employee'?" + SEE_HELP},
    {{"HELP"}, "Invalid command specified: HELP\n  did you mean 'help'?" + SEE_HELP},
    {{"-v", "exprot"}, "Invalid command specified: exprot\n  did you mean 'export'?" + SEE_HELP},
    {{"imprt:recuiting"},
     "Invalid command specified: imprt:recuiting\n  did you mean 'import:recruiting'?" + SEE_HELP},
    {{"imp:employee"}, "Invalid command specified: imp:employee" + SEE_HELP},
    {{"import"},
     "Invalid command specified: import\n  did you mean 'import:employee' or 'import:recruiting'?" +
         SEE_HELP},
    {{"-v", "import:"},
     "Invalid command specified: import:\n  did you mean 'import:employee' or "
     "'import:recruiting'?" +
         SEE_HELP},
    {{"-v", "nosuch", "help"}, "Invalid command specified: nosuch" + SEE_HELP},
    {{"import:employee", "-u", "d", "-p", "x", "stafing-csv", "in.csv"},
     "Invalid type specified: stafing-csv\n  did you mean 'staffing-csv'?"},
    {{"import:recruiting", "-u", "d", "-p", "x", "staffing-csv", "in.csv"},
     "Invalid type specified: staffing-csv"},
    {{"import:recruiting", "-u", "d", "-p", "x", "position-xml", "in.csv"},
     "Invalid type specified: position-xml\n  did you mean 'positions-xml'?"},
    {{"--retry", "9223372036854775807", "export"},
     "Invalid retry count specified: 9223372036854775807"},
    {{"export", "-p", "env:QDM_TEST_SURELY_UNSET"},
     "Invalid environment variable specified for password: QDM_TEST_SURELY_UNSET"},
    {{"export", "-p", "file:/no/such/password"},
     "Invalid file specified for password: /no/such/password"},
};

class RejectedOptions : public testing::TestWithParam<RejectedCase> {};

// Some rows hold two faults to fix which one is reported. "-s abcde -S Beta" names the server
// only, and "-D -C /no/such/dir" complains about the combination, not about the missing folder.
TEST_P(RejectedOptions, EndTheRunWithStatusOneAtTheFirstOffendingWord) {
  RunOptions without_test_variable;
  // The value is nullopt and not "", because the "env:" row needs the variable to be absent;
  // PasswordSources shows that a variable set to an empty text is accepted. The setting is passed
  // for every row, though a single one names the variable.
  without_test_variable.env["QDM_TEST_SURELY_UNSET"] = std::nullopt;
  expect_rejected(GetParam(), without_test_variable);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedOptions, testing::ValuesIn(REJECTED_CASES),
                         [](const auto& info) { return args_name(info.index, info.param.args); });

// Words that name a folder or a file, built for each case in a fresh folder
// holding the stylesheet file "style.xsl".
using FileSystemWords = std::vector<std::string> (*)(const std::string& directory,
                                                     const std::string& file);

// Not derived from testing::Test, since the classes below already get that base through
// TestWithParam and a second one would make it ambiguous. GoogleTest builds a new fixture object
// for each case, and with it a new folder.
class FileSystemOptions {
 protected:
  // Turns a table row into arguments only now, when the folder exists; the tables themselves are
  // built before any folder does.
  std::vector<std::string> words(FileSystemWords build) const {
    return build(dir_.path().string(), file_);
  }

  // Must stay declared before file_, whose initializer writes into this folder: members are
  // initialized in the order of declaration.
  TempDir dir_;
  std::string file_ = dir_.write("style.xsl", "<x/>");
};

struct RejectedFileSystemCase {
  // Serves directly as the test name, so it has to be unique in its table and made of letters,
  // digits and underscores.
  const char* name;
  FileSystemWords args;
  // Gets the same two paths as args, so the expected message can quote the very path that was on
  // the command line.
  std::string (*message)(const std::string& directory, const std::string& file);
};
// The folders in the ONLY_ONE rows exist, so the combination is the one thing wrong with them;
// giving -C twice counts as a combination as well. The last two rows pass a path that exists but
// is of the wrong kind, which must give the same message as a missing one.
const RejectedFileSystemCase REJECTED_FILE_SYSTEM_CASES[] = {
    {"copy_and_delete",
     [](const std::string& directory, const std::string&) {
       // The type has to be spelled out: a lambda cannot deduce its return type from a bare braced
       // list, and it converts to the function pointer only if it returns exactly that type.
       return std::vector<std::string>{"import:employee", "-C", directory, "-D"};
     },
     [](const std::string&, const std::string&) { return ONLY_ONE; }},
    {"copy_and_move",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"import:employee", "-C", directory, "-M", directory};
     },
     [](const std::string&, const std::string&) { return ONLY_ONE; }},
    {"copy_twice",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"import:employee", "-C", directory, "-C", directory};
     },
     [](const std::string&, const std::string&) { return ONLY_ONE; }},
    {"move_and_copy_long",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"import:employee", "-M", directory, "--copy-file",
                                       directory};
     },
     [](const std::string&, const std::string&) { return ONLY_ONE; }},
    {"copy_into_a_file",
     [](const std::string&, const std::string& file) {
       return std::vector<std::string>{"import:employee", "-C", file};
     },
     [](const std::string&, const std::string& file) {
       return "The specified directory does not exist or is not writable: " + file;
     }},
    {"stylesheet_is_a_folder",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"export", "--xml-conv", directory};
     },
     [](const std::string& directory, const std::string&) {
       return "Invalid file specified : " + directory;
     }},
};

class RejectedFileSystemOptions : public FileSystemOptions,
                                  public testing::TestWithParam<RejectedFileSystemCase> {};

TEST_P(RejectedFileSystemOptions, AreTestedAgainstTheFileSystem) {
  const RejectedFileSystemCase& c = GetParam();
  // Arguments and message are both built from this fixture's own folder and file, so the quoted
  // path matches whatever name the temporary folder got.
  expect_rejected({words(c.args), c.message(dir_.path().string(), file_)});
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedFileSystemOptions,
                         testing::ValuesIn(REJECTED_FILE_SYSTEM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Needs no message, because expect_accepted applies the same check to every accepted command line.
struct AcceptedFileSystemCase {
  const char* name;
  FileSystemWords args;
};
// Renaming with -R is not part of the choice between deleting, copying and moving, so it may be
// combined with -C or --move-file. The rows leave out the positional arguments, so the run ends at
// the usage page after the options have been accepted.
const AcceptedFileSystemCase ACCEPTED_FILE_SYSTEM_CASES[] = {
    {"copy_and_rename",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"import:employee", "-C", directory, "-R", "%Y_%%f"};
     }},
    {"rename_and_move",
     [](const std::string& directory, const std::string&) {
       return std::vector<std::string>{"import:employee", "-R", "x", "--move-file", directory};
     }},
    {"stylesheet_file",
     [](const std::string&, const std::string& file) {
       return std::vector<std::string>{"export", "--xml-conv", file};
     }},
};

class AcceptedFileSystemOptions : public FileSystemOptions,
                                  public testing::TestWithParam<AcceptedFileSystemCase> {};

TEST_P(AcceptedFileSystemOptions, AreTestedAgainstTheFileSystem) {
  expect_accepted(words(GetParam().args));
}

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedFileSystemOptions,
                         testing::ValuesIn(ACCEPTED_FILE_SYSTEM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterparts of rejected rows, at the limits: server "abcd" and an empty one pass where "abcde"
// fails, and ":" is enough for the <host>:<port> form. A repeated --stage is allowed, unlike a
// repeated -C. The word after an option that takes a value is that value whatever it looks like,
// so "-t -looks-like-an-option -c --" holds two options and two values.
const std::vector<std::string> ACCEPTED_CASES[] = {
    {"import:employee", "-s", "abcd"},
    {"import:employee", "--server", ""},
    {"import:employee", "-S", "beta", "--stage", "stable"},
    {"import:employee", "--csv-delimiter", ";"},
    {"import:recruiting", "-R", "alone"},
    {"import:employee", "-t", "-looks-like-an-option", "-c", "--"},
    {"--proxy", ":", "--proxy-auth", ":", "help"},
    {"help", "--verbose", "--svc-url", "x", "--app-url", "y", "--dump", "--dump-exit", "--test"},
    {"--svc-url", "x", "--app-url", "y", "--dump", "--dump-exit", "--test", "export"},
    {"export", "--charset-conv", "ISO-8859-1", "UTF-8", "--charset-fix", "UTF-8"},
};

// The parameter is the argument list itself, with no struct around it, so the name generator below
// passes info.param on directly.
class AcceptedOptions : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(AcceptedOptions, ValidValuesAtTheLimitsAreAccepted) { expect_accepted(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, AcceptedOptions, testing::ValuesIn(ACCEPTED_CASES),
                         [](const auto& info) { return args_name(info.index, info.param); });

// The order of the words is the point: the unknown option "--bogus" would fail the run if it were
// reached, so status 0 and an empty stderr show that reading stopped at --charset-list.
TEST(CharsetList, AfterAnImportCommandEndsTheRunWithoutLookingFurther) {
  const RunResult result =
      run_qdm({"import:recruiting", "--charset-list", "--bogus", "-s", "toolong"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(result.out.empty());
}

TEST(PasswordSources, AcceptedSourcesPassAndUnreadableOnesFail) {
  TempDir dir;
  RunOptions env;
  // The second variable is set but empty, which is a valid source, unlike the unset variable in
  // REJECTED_CASES.
  env.env = {{"QDM_TEST_PW", "secret"}, {"QDM_TEST_EMPTY_PW", ""}};
  expect_accepted({"export", "-p", "env:QDM_TEST_PW"}, env);
  expect_accepted({"export", "-p", "env:QDM_TEST_EMPTY_PW"}, env);
  // These three runs show only that a file with several CR LF lines, an empty file and a single
  // 300-character line are accepted as sources; which password results is not checked here.
  expect_accepted({"import:employee", "-p", "file:" + dir.write("crlf", "pw\r\nnext\r\n")});
  expect_accepted({"import:employee", "-p", "file:" + dir.write("empty", "")});
  expect_accepted({"import:employee", "-p", "file:" + dir.write("long", std::string(300, 'x'))});
  // A folder can be named but not read as a password file, and it gives the same message as a
  // missing file.
  expect_rejected({{"export", "-p", "file:" + dir.path().string()},
                   "Invalid file specified for password: " + dir.path().string()});
  // The prefixes are case-sensitive: this is the password itself.
  expect_accepted({"export", "-p", "ENV:QDM_TEST_SURELY_UNSET"});
}

TEST(PositionalArguments, AtMost256AreAccepted) {
  std::vector<std::string> args{"help", "version"};
  // resize keeps "help" and "version" and appends 255 times "word". That makes 257 words, of which
  // 256 are positional, since "help" is the command.
  args.resize(257, "word");
  const RunResult accepted = run_qdm(args);
  EXPECT_EQ(accepted.status, 0);
  // As "help" uses only the first name, the 255 filler words change nothing on the page.
  EXPECT_EQ(accepted.out, help_page("help_version.txt"));

  args.push_back("one-too-many");
  const RunResult rejected = run_qdm(args);
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "");
  EXPECT_EQ(rejected.err.rfind("ERROR: ", 0), 0u) << rejected.err;
  // The first line feed must also be the last character, which means exactly one line. For an
  // empty text both sides would be npos and equal, but the check above already fails then.
  EXPECT_EQ(rejected.err.find('\n'), rejected.err.size() - 1) << rejected.err;
}

}  // namespace
