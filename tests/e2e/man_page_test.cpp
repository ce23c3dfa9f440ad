// The manual pages as built: their option, command and type lists against the
// program's tables, and the pages against groff's warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tables.h"
#include "commands/type_tables.h"
#include "e2e/program_under_test.h"
#include "service/retry_policy.h"
#include "support/case_name.h"
#include "support/test_support.h"

namespace {

// The built pages are read as roff source, cut into ".TP" entries and compared with the tables
// compiled into the program. Options are checked in both directions, so a missing entry and a
// stale one both fail. The entry readers work on the output of page_lines and recognise structure
// by the raw roff requests, while plain turns the pieces that are compared into reader's text. The
// last suite hands each page to groff itself.
constexpr const char* LINUX_MAN_PAGES = "tests the Linux build's man pages";

const std::string MAN_PAGE = std::string(QDM_MAN_DIR) + "/quorvia-data-manager.1";
const std::string PAYLOAD_MAN_PAGE = std::string(QDM_MAN_DIR) + "/quorvia-payload.1";

// roff text as a reader sees it: escapes and font changes removed.
std::string plain(std::string text) {
  // The rules run in this order on the whole text, and the one for \e has to stay last. It
  // produces a bare backslash, which an earlier rule would take for the start of an escape: \efB
  // must come out as the visible text \fB, not vanish as a font change. Being static, the patterns
  // are compiled once.
  static const std::vector<std::pair<std::regex, std::string>> rules = {
      {std::regex(R"(\\f[BIRP])"), ""},
      {std::regex(R"(\\-)"), "-"},
      {std::regex(R"(\\[&%])"), ""},
      {std::regex(R"(\\e)"), "\\"},
  };
  for (const auto& [pattern, replacement] : rules) {
    text = std::regex_replace(text, pattern, replacement);
  }
  return text;
}

// One ".TP" entry of the page whose tag names an option.
struct OptionEntry {
  std::string section;
  std::vector<std::string> names;   // as written: "-u", "--username"
  std::vector<std::string> values;  // the italic words after the names
  std::string text;                 // the paragraph, on one line
};

// Collects capture group 1 of every non-overlapping match, in text order, so a pattern passed in
// needs a group. The order matters to callers that take the last name of an entry as its long
// name.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back(plain((*it)[1]));
  }
  return found;
}

std::vector<std::string> page_lines(const std::string& path) {
  std::istringstream stream(qdm_test::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Joins source lines with single spaces until one starts with a dot, which is a roff request. A
// request inside a description therefore ends the text there, and an index at the end of the page
// gives an empty string.
std::string paragraph_after(const std::vector<std::string>& lines, size_t index) {
  std::string text;
  for (; index < lines.size() && lines[index].rfind('.', 0) != 0; ++index) {
    if (!text.empty()) text += ' ';
    text += plain(lines[index]);
  }
  return text;
}

// Every ".TP" entry whose tag starts with a bold option word, in any section.
std::vector<OptionEntry> option_entries(const std::vector<std::string>& lines) {
  std::vector<OptionEntry> entries;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) section = plain(lines[i].substr(4));
    // The second condition keeps the read of the tag line in range when ".TP" is the last line of
    // the page.
    if (lines[i] != ".TP" || i + 1 >= lines.size()) continue;
    const std::string& tag = lines[i + 1];
    if (tag.rfind("\\fB\\-", 0) != 0) continue;
    // A bold or italic run is taken up to its closing \fR, and \- is the one escape allowed inside
    // it. The tag "\fB\-u\fR, \fB\-\-username\fR \fIname\fR" gives the names -u and --username and
    // the value name.
    entries.push_back({section, matches(tag, std::regex(R"(\\fB([^\\]*(?:\\-[^\\]*)*)\\fR)")),
                       matches(tag, std::regex(R"(\\fI([^\\]*(?:\\-[^\\]*)*)\\fR)")),
                       paragraph_after(lines, i + 2)});
  }
  return entries;
}

// Hidden is tested first, so an option that is both hidden and global is expected among the
// support options.
std::string expected_section(const OptionSpec& option) {
  if (option.is_hidden) return "SUPPORT OPTIONS";
  return option.is_global ? "GLOBAL OPTIONS" : "OPTIONS";
}

// The short name comes first because the test compares this list with the page's names in order.
std::vector<std::string> expected_names(const OptionSpec& option) {
  std::vector<std::string> names;
  if (option.short_name != nullptr) names.push_back(std::string("-") + option.short_name);
  names.push_back(std::string("--") + option.long_name);
  return names;
}

// The help text as the page must begin the option's paragraph with it: on one
// line, each value marker standing for the name of a value.
std::regex help_text_pattern(const OptionSpec& option) {
  std::string text = option.help_text;
  for (char& c : text) c = c == '\n' ? ' ' : c;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The help text is matched literally, so its special characters are escaped first. This turns a
  // value marker <...> into <\.\.\.>, the form the next replacement looks for: "Use <...> here"
  // ends as "^Use \S+ here". An empty help text leaves just "^", which matches any paragraph.
  const std::string escaped =
      std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&");
  std::string pattern = "^";
  pattern += std::regex_replace(escaped, std::regex(R"(<\\\.\\\.\\\.>)"), R"(\S+)");
  return std::regex(pattern);
}

// The table ends at a null name, but null alias slots are skipped instead of ending the inner
// loop. The prose scan needs this check because an alias may itself be written with two dashes.
bool is_command_alias(const std::string& word) {
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    for (const char* alias : command->aliases) {
      if (alias != nullptr && word == alias) return true;
    }
  }
  return false;
}

const OptionSpec* table_option(const std::string& long_word) {
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (long_word == std::string("--") + option->long_name) return option;
  }
  return nullptr;
}

TEST(ManPage, EveryOptionOfTheTableHasOneEntryInItsSectionWithItsValuesAndHelpText) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::vector<OptionEntry> entries = option_entries(page_lines(MAN_PAGE));
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    SCOPED_TRACE(option->long_name);
    std::vector<const OptionEntry*> found;
    for (const OptionEntry& entry : entries) {
      // An entry is found by its last name, so the long name has to stand last in the tag.
      if (entry.names.back() == std::string("--") + option->long_name) found.push_back(&entry);
    }
    // Zero entries would make the dereference below undefined, and two would mean a duplicate, so
    // both stop the test.
    ASSERT_EQ(found.size(), 1u);
    const OptionEntry& entry = *found.front();
    EXPECT_EQ(entry.section, expected_section(*option));
    EXPECT_EQ(entry.names, expected_names(*option));
    EXPECT_EQ(entry.values.size(), static_cast<size_t>(option->param_count));
    // "value" is the placeholder of a value that no documentation row names.
    for (const std::string& value : entry.values) EXPECT_NE(value, "value");
    EXPECT_TRUE(std::regex_search(entry.text, help_text_pattern(*option))) << entry.text;
    // An option without a help text (the support options) still needs words of its own.
    const std::regex scope_note(R"( ?(A global option\.|Accepted by .*)$)");
    // The trailing scope note is cut off before the check. A paragraph that says only "A global
    // option." becomes empty and fails.
    EXPECT_NE(std::regex_replace(entry.text, scope_note, ""), "") << "no description";
  }
}

TEST(ManPage, NamesNoOptionThatTheTableDoesNotHave) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::vector<std::string> lines = page_lines(MAN_PAGE);
  for (const OptionEntry& entry : option_entries(lines)) {
    EXPECT_NE(table_option(entry.names.back()), nullptr) << entry.names.back();
  }
  // Prose may name options too; none of them may be stale. The only others are
  // quoted: the historic name in a message, and an option of systemctl.
  const std::set<std::string> quoted = {"--del-file", "--now"};
  std::string page;
  for (const std::string& line : lines) page += plain(line) + "\n";
  // The scan works on plain text because the source writes the dashes as \-\-.
  for (const std::string& word : matches(page, std::regex(R"((--[a-z][a-z-]*))"))) {
    if (quoted.count(word) == 0 && !is_command_alias(word)) {
      EXPECT_NE(table_option(word), nullptr) << word;
    }
  }
}

// The text of the COMMANDS entry of `command`.
std::string command_entry(const std::vector<std::string>& lines, const std::string& command) {
  std::string section;
  std::string text;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) section = lines[i].substr(4);
    if (section != "COMMANDS" || lines[i] != ".TP") continue;
    // The name must fill the tag or be followed by a space, so a lookup of "import" does not stop
    // at "import:employee".
    if (plain(lines[i + 1]).rfind(command + " ", 0) != 0 && plain(lines[i + 1]) != command) {
      continue;
    }
    // The entry runs to the next ".TP" or heading. Other request lines stay in the text, unlike in
    // paragraph_after, so a list broken up by them is still searched whole.
    for (size_t j = i + 2; j < lines.size() && lines[j] != ".TP" && lines[j].rfind(".SH", 0) != 0;
         ++j) {
      text += plain(lines[j]) + " ";
    }
  }
  return text;
}

TEST(ManPage, ListsEveryCommandWithItsOptionsAndEveryTypeItAccepts) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::vector<std::string> lines = page_lines(MAN_PAGE);
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    SCOPED_TRACE(command->name);
    const std::string entry = command_entry(lines, command->name);
    ASSERT_FALSE(entry.empty());
    for (const char* alias : command->aliases) {
      if (alias != nullptr) {
        EXPECT_NE(entry.find(alias), std::string::npos) << alias;
      }
    }
    // An id of 0 ends the command's option list.
    for (int32_t id : command->option_ids) {
      if (id == 0) break;
      for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
        if (option->id != id || option->is_hidden) continue;
        // The closing comma or full stop keeps a longer option with the same beginning from
        // passing for this one.
        const std::regex listed(std::string(" --") + option->long_name + "[,.]");
        EXPECT_TRUE(std::regex_search(entry, listed)) << option->long_name;
      }
    }
  }
  const std::map<std::string, const ImportTypeRow*> tables = {
      {"import:employee", EMPLOYEE_TYPE_TABLE}, {"import:recruiting", RECRUITING_TYPE_TABLE}};
  for (const auto& [command, table] : tables) {
    const std::string entry = command_entry(lines, command);
    for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
      const std::regex listed(std::string("[ :] ?") + row->type_name + "[,.]");
      EXPECT_TRUE(std::regex_search(entry, listed)) << command << " " << row->type_name;
    }
  }
}

TEST(PayloadManPage, ListsEveryCommandOfTheToolsHelpPage) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const qdm_test::RunResult help =
      qdm_test::run_program(QDM_PAYLOAD_BINARY, {QDM_PAYLOAD_BINARY, "help"});
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> words =
      matches(help.out, std::regex(R"(\n  quorvia-payload ([a-z]+))"));
  // The fixed count guards the loop below, which would pass without checking anything if the
  // pattern stopped matching. It has to change with the number of commands.
  ASSERT_EQ(words.size(), 4u) << help.out;
  const std::string page = qdm_test::read_file(PAYLOAD_MAN_PAGE);
  for (const std::string& word : words) {
    // This page is searched as raw source: each command needs its own tagged entry and also a
    // synopsis line after a ".br".
    EXPECT_NE(page.find(".TP\n\\fB" + word + "\\fR"), std::string::npos) << word;
    EXPECT_NE(page.find(".br\n\\fBquorvia\\-payload\\fR \\fB" + word + "\\fR"), std::string::npos)
        << word;
  }
}

class ManPageRendering : public testing::TestWithParam<std::string> {};

TEST_P(ManPageRendering, GroffFormatsItWithoutAWarning) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const qdm_test::RunResult run =
      qdm_test::run_program("/usr/bin/groff", {"groff", "-man", "-Tutf8", "-ww", "-z", GetParam()});
  EXPECT_EQ(run.status, 0);
  // A warning goes to standard error and need not change groff's exit status, so the status alone
  // would not show it.
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManPageRendering, testing::Values(MAN_PAGE, PAYLOAD_MAN_PAGE),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return qdm_test::case_name({info.param.substr(info.param.rfind('/'))});
                         });

// The sections of the page, in their order.
std::vector<std::string> section_names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    if (line.rfind(".SH ", 0) == 0) names.push_back(plain(line.substr(4)));
  }
  return names;
}

// The words of a text, whatever the line breaks and paragraphs between them.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The text of a section as a reader sees it, without its requests.
std::string section_text(const std::vector<std::string>& lines, const std::string& name) {
  std::string text;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = plain(line.substr(4)) == name;
    } else if (inside && line.rfind('.', 0) != 0) {
      text += plain(line) + "\n";
    }
  }
  return text;
}

TEST(ManPage, TellsTheDiagnosticsTheAuthorsAndTheCopyrightWhereAReaderLooks) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::vector<std::string> lines = page_lines(MAN_PAGE);
  const std::vector<std::string> names = section_names(lines);
  const auto position = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  const std::vector<std::string> in_order = {"EXIT STATUS", "DIAGNOSTICS", "BUGS",
                                             "AUTHORS",     "COPYRIGHT",   "SEE ALSO"};
  for (size_t i = 0; i < in_order.size(); ++i) {
    ASSERT_LT(position(in_order[i]), static_cast<ptrdiff_t>(names.size())) << in_order[i];
    if (i > 0) {
      EXPECT_LT(position(in_order[i - 1]), position(in_order[i])) << in_order[i];
    }
  }
  EXPECT_EQ(names.back(), "SEE ALSO");
  // The licence as the package carries it.
  EXPECT_EQ(words_of(section_text(lines, "COPYRIGHT")),
            words_of(qdm_test::read_file(std::string(QDM_SOURCE_DIR) + "/LICENSE")));
  EXPECT_NE(section_text(lines, "AUTHORS").find("qdm-maintainers@quorvia.com"), std::string::npos);
}

// The sample line of RETRIES, as the program prints it for the first retry of
// --retry 3 at the default delay.
TEST(ManPage, TheRetrySampleIsWhatTheProgramPrints) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::string retries = section_text(page_lines(MAN_PAGE), "RETRIES");
  static const std::regex SAMPLE("Retrying in [^\n]*");
  std::smatch sample;
  ASSERT_TRUE(std::regex_search(retries, sample, SAMPLE)) << retries;
  RetryOptions options;
  options.retries = 3;
  bool failed = false;
  testing::internal::CaptureStderr();
  run_with_retries(
      options,
      [&failed]() -> std::optional<RetryReason> {
        if (failed) return std::nullopt;
        failed = true;
        return RetryReason{"REASON", std::nullopt};
      },
      [](long) {});
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sample.str() + "\n", printed);
}

// The README's table of global options is written by hand: it must not fall
// behind the option table, as the help page cannot.
TEST(Readme, ListsEveryGlobalOptionTheHelpPageShows) {
  const std::string readme = qdm_test::read_file(std::string(QDM_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("Global options (accepted before and after the command word):");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n\n", readme.find("| Option |", start));
  const std::string table = readme.substr(start, end - start);
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (option->is_global == 0 || option->is_hidden != 0) continue;
    const std::regex row(std::string("\n\\|[^\n]*`--") + option->long_name + "[` ]");
    EXPECT_TRUE(std::regex_search(table, row)) << option->long_name;
  }
}

// cron ends a command at a bare "%" and hands the rest to it as input, so a
// crontab line needs "\%" where a unit file needs "%%": the advice and the
// manual's crontab example must both say so.
TEST(Readme, CrontabAdviceEscapesThePercentAsCronNeeds) {
  QDM_SKIP_ON_WINDOWS(LINUX_MAN_PAGES);
  const std::vector<std::string> readme_words =
      words_of(qdm_test::read_file(std::string(QDM_SOURCE_DIR) + "/README.md"));
  std::string readme;
  for (const std::string& word : readme_words) readme += word + " ";
  EXPECT_NE(readme.find("in a crontab line, write `\\%`"), std::string::npos);
  EXPECT_EQ(readme.find("crontab, write `%%`"), std::string::npos);
  bool example_found = false;
  for (const std::string& line : page_lines(MAN_PAGE)) {
    if (line.find("* * *") == std::string::npos) continue;
    example_found = true;
    for (size_t at = line.find('%'); at != std::string::npos; at = line.find('%', at + 1)) {
      EXPECT_EQ(line.compare(at - 2, 2, "\\e"), 0) << line;
    }
  }
  EXPECT_TRUE(example_found);
}

}  // namespace
