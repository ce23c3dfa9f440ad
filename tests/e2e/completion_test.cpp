// The bash completion as built, run by a real bash: the words it offers for a
// command line, with the program's own character set list behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tables.h"
#include "commands/type_tables.h"
#include "e2e/program_under_test.h"
#include "support/case_name.h"
#include "support/test_support.h"

namespace {

using Words = std::set<std::string>;

// Sets COMP_LINE, COMP_POINT, COMP_WORDS and COMP_CWORD as bash does for the
// line "$1" with the cursor at its end (words split at blanks and, as
// COMP_WORDBREAKS says, around ':'), calls the completion function and prints
// COMPREPLY one word a line.
constexpr const char* COMPLETE_LINE = R"(
source "$QDM_COMPLETION_SCRIPT" || exit 99
COMP_LINE=$1 COMP_POINT=${#1}
words=()
read -r -a blank_split <<<"$1"
for word in "${blank_split[@]}"; do
  while [[ $word == *:* ]]; do
    [[ -n ${word%%:*} ]] && words+=("${word%%:*}")
    words+=(":")
    word=${word#*:}
  done
  [[ -n $word ]] && words+=("$word")
done
[[ $1 == *" " ]] && words+=("")
COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
_quorvia_data_manager
printf '%s\n' "${COMPREPLY[@]}"
)";

// Each test gets its own temporary directory with known contents, and offered() starts a fresh
// bash in it, so the file names offered don't depend on where the tests run.
class Completion : public testing::Test {
 protected:
  void SetUp() override {
    QDM_SKIP_ON_WINDOWS("tests the Linux build's bash completion");
    // A file and a directory share the prefix "rep", so completing "rep" shows whether a position
    // takes files and directories (both names) or directories only ("reports").
    dir_.write("report-2025.csv", "a;b\n");
    std::filesystem::create_directory(dir_.path() / "reports");
    std::filesystem::create_directory(dir_.path() / "credentials");
    dir_.write("credentials/hr-import", "secret\n");
  }

  // The words offered at the end of `line`, in which "qdm" stands for the
  // program's path.
  Words offered(const std::string& line) const {
    const std::string program = QDM_BINARY;
    // Keeps everything from the first blank on: "qdm export --" becomes the program's path plus "
    // export --". The line must hold a blank, since substr throws std::out_of_range when find
    // returns npos.
    const std::string full = program + line.substr(line.find(' '));
    qdm_test::RunOptions options;
    options.working_directory = dir_.path().string();
    options.env["QDM_COMPLETION_SCRIPT"] = QDM_COMPLETION_SCRIPT;
    // Gives the env: completion a variable that is sure to exist; its name is what gets offered,
    // not its value.
    options.env["QDM_TEST_PASSWORD"] = "secret";
    options.env["CREDENTIALS_DIRECTORY"] = (dir_.path() / "credentials").string();
    // The first "bash" is argv[0]. After -c and the script, the second one becomes $0 and the full
    // line $1, which the script reads.
    const qdm_test::RunResult run =
        qdm_test::run_program("/bin/bash", {"bash", "-c", COMPLETE_LINE, "bash", full}, options);
    // Status 99 means that the completion script could not be sourced.
    EXPECT_EQ(run.status, 0) << run.err;
    // The shell's exit status is that of the final printf, so an error inside the completion
    // function shows only here.
    EXPECT_EQ(run.err, "");
    Words words;
    std::istringstream lines(run.out);
    for (std::string word; std::getline(lines, word);) {
      // With an empty COMPREPLY, printf still prints one blank line; skipping it makes "nothing
      // offered" equal to Words{}. The set also drops order and duplicates, so the tests check
      // neither.
      if (!word.empty()) words.insert(word);
    }
    return words;
  }

 private:
  qdm_test::TempDir dir_;
};

// Both flags must match exactly: (true, false) gives the global options that aren't hidden. The
// table ends at the entry whose id is 0.
Words option_words(bool global, bool hidden) {
  Words words;
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (option->is_global == global && option->is_hidden == hidden) {
      words.insert(std::string("--") + option->long_name);
    }
  }
  return words;
}

TEST_F(Completion, OffersTheCommandsOfTheTableAndTheirColonFreeTail) {
  Words commands;
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    commands.insert(command->name);
  }
  // The blank at the end makes the script append an empty last word, so no prefix narrows the list
  // and the whole table is expected.
  EXPECT_EQ(offered("qdm "), commands);
  EXPECT_EQ(offered("qdm -v help "), commands);
  EXPECT_EQ(offered("qdm --help "), commands);
  // bash replaces only what follows the ':' of "import:".
  EXPECT_EQ(offered("qdm import:"), (Words{"employee", "recruiting"}));
  // The script splits this into "import", ":" and "re", so the word being completed is "re" and
  // the offer is the bare tail, without "import:".
  EXPECT_EQ(offered("qdm import:re"), (Words{"recruiting"}));
}

// The words that stand for a command where the command word may stand.
Words command_aliases() {
  Words aliases;
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    for (const char* alias : command->aliases) {
      // Unused alias slots are null and are skipped, as building a std::string from null is
      // undefined.
      if (alias != nullptr) aliases.insert(alias);
    }
  }
  return aliases;
}

TEST_F(Completion, OffersGlobalOptionsBeforeTheCommandAndTheCommandsOptionsAfterIt) {
  Words before_command = option_words(true, false);
  for (const std::string& alias : command_aliases()) {
    // Only aliases spelled as long options can follow "--"; rfind with position 0 tests just the
    // start of the alias.
    if (alias.rfind("--", 0) == 0) before_command.insert(alias);
  }
  EXPECT_EQ(offered("qdm --"), before_command);
  EXPECT_EQ(offered("qdm --vers"), (Words{"--version"}));
  // Global options stay on offer after the command, so the command's own options are added to
  // them.
  Words export_options = option_words(true, false);
  export_options.insert(
      {"--username", "--password", "--force", "--charset-conv", "--charset-fix", "--xml-conv"});
  EXPECT_EQ(offered("qdm export --"), export_options);
  EXPECT_EQ(offered("qdm import:employee --ti"), (Words{"--title"}));
  // The support options only when no listed option fits.
  EXPECT_EQ(offered("qdm --d"), (Words{"--dump", "--dump-exit"}));
  EXPECT_EQ(offered("qdm import:employee --csv-"), (Words{"--csv-conv"}));
  // "--csv-" above fits the listed --csv-conv, which keeps --csv-delimiter back; one letter more
  // rules --csv-conv out, and the support option appears.
  EXPECT_EQ(offered("qdm import:employee --csv-d"), (Words{"--csv-delimiter"}));
}

TEST_F(Completion, OffersEveryTypeOfTheTypeTablesIncludingThoseTheHelpLeavesOut) {
  struct TableOf {
    const char* command;
    const ImportTypeRow* table;
  };
  // The expected types come straight from the tables, each read up to its null type_name, so a
  // type added there but not offered by the completion fails here.
  for (const TableOf& of : {TableOf{"import:employee", EMPLOYEE_TYPE_TABLE},
                            TableOf{"import:recruiting", RECRUITING_TYPE_TABLE}}) {
    Words types;
    for (const ImportTypeRow* row = of.table; row->type_name != nullptr; ++row) {
      types.insert(row->type_name);
    }
    EXPECT_EQ(offered(std::string("qdm ") + of.command + " "), types) << of.command;
  }
  // Not on the help page: the spelling without the inner hyphen.
  EXPECT_EQ(offered("qdm import:employee persons-cv-languageskill-"),
            (Words{"persons-cv-languageskill-csv", "persons-cv-languageskill-excel",
                   "persons-cv-languageskill-xml"}));
  // Option values are no positional arguments: the type comes after them.
  EXPECT_EQ(offered("qdm import:employee -u hr --charset-conv UTF-8 LATIN1 users-"), Words{});
  // --charset-conv takes two values, so "users-" is the first positional argument and thus the
  // type. The same line under import:employee offers nothing because the types depend on the
  // command.
  EXPECT_EQ(offered("qdm import:recruiting -u hr --charset-conv UTF-8 LATIN1 users-"),
            (Words{"users-csv", "users-excel", "users-xml", "users-withouthistorization-csv",
                   "users-withouthistorization-excel", "users-withouthistorization-xml",
                   "users-without-historization-csv", "users-without-historization-excel",
                   "users-without-historization-xml"}));
}

TEST_F(Completion, OffersTheProgramsCharacterSetsForBothConversionValuesAndTheFix) {
  // The lower-case "utf-16" must find upper-case names, so matching ignores case. Only some names
  // are required, and others may be offered beside them.
  const Words from = offered("qdm import:employee --charset-conv utf-16");
  EXPECT_TRUE(from.count("UTF-16LE") && from.count("UTF-16BE")) << testing::PrintToString(from);
  // UTF-8 already fills the first value, so this completes the second.
  const Words to = offered("qdm export --charset-conv UTF-8 iso-8859-1");
  EXPECT_TRUE(to.count("ISO-8859-15")) << testing::PrintToString(to);
  const Words fix = offered("qdm export --charset-fix WINDOWS-125");
  EXPECT_TRUE(fix.count("WINDOWS-1252")) << testing::PrintToString(fix);
  // all_of holds for an empty set too; the check for WINDOWS-1252 before it is what rules that
  // out.
  EXPECT_TRUE(std::all_of(fix.begin(), fix.end(),
                          [](const std::string& name) { return name.starts_with("WINDOWS-125"); }));
}

TEST_F(Completion, OffersFilesDirectoriesAndTheSecretForms) {
  // The type fills the first position, so files are offered from the second on; the next check
  // shows that they still are after a first file.
  EXPECT_EQ(offered("qdm import:employee staffing-csv rep"), (Words{"report-2025.csv", "reports"}));
  EXPECT_EQ(offered("qdm import:employee staffing-csv staff.csv rep"),
            (Words{"report-2025.csv", "reports"}));
  EXPECT_EQ(offered("qdm export https://hr.example/x rep"), (Words{"report-2025.csv", "reports"}));
  EXPECT_EQ(offered("qdm export rep"), Words{});  // the URL
  // -M takes a directory, so report-2025.csv is not offered although it fits the prefix.
  EXPECT_EQ(offered("qdm import:employee -M rep"), (Words{"reports"}));
  EXPECT_EQ(offered("qdm import:employee --xml-conv rep"), (Words{"report-2025.csv", "reports"}));
  EXPECT_EQ(offered("qdm import:employee -p "), (Words{"env:", "file:", "cred:"}));
  // As with "import:", only the part after the colon is offered: "hr-import" is the file that
  // SetUp puts in the credentials directory.
  EXPECT_EQ(offered("qdm --proxy-auth cred:h"), (Words{"hr-import"}));
  EXPECT_EQ(offered("qdm export --password env:QDM_TEST_PASS"), (Words{"QDM_TEST_PASSWORD"}));
  EXPECT_EQ(offered("qdm --proxy-auth file:rep"), (Words{"report-2025.csv", "reports"}));
  EXPECT_EQ(offered("qdm import:employee -S b"), (Words{"beta"}));
  // A user name can't be guessed, so nothing is offered, not even file names.
  EXPECT_EQ(offered("qdm import:employee -u "), Words{});
}

}  // namespace
