#include "cli/command_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

// The words after the command word, and what each record makes of them.
struct WordsCase {
  std::vector<std::string> words;
  const char* type;
  const char* input;
  OptionalText zip;
  const char* output;
};
const WordsCase WORDS_CASES[] = {
    {{}, "", "", std::nullopt, ""},
    {{"staffing-csv"}, "staffing-csv", "", std::nullopt, ""},
    {{"staffing-csv", "in.csv"}, "staffing-csv", "in.csv", std::nullopt, "in.csv"},
    {{"staffing-csv", "in.csv", "att.zip"}, "staffing-csv", "in.csv", "att.zip", "in.csv"},
    // A word typed empty is still there: "" as the ZIP is a ZIP to open.
    {{"staffing-csv", "", ""}, "staffing-csv", "", "", ""},
};

class CommandArguments : public testing::TestWithParam<WordsCase> {};

TEST_P(CommandArguments, NameEachWordByItsPlace) {
  const WordsCase& c = GetParam();
  RunSettings settings;
  settings.args = c.words;
  const ImportArguments import = import_arguments(settings);
  EXPECT_EQ(import.type, c.type);
  EXPECT_EQ(import.input, c.input);
  EXPECT_EQ(import.zip, c.zip);
  const ExportArguments exported = export_arguments(settings);
  EXPECT_EQ(exported.url, c.type);
  EXPECT_EQ(exported.output, c.output);
  const OptionalText topic = c.words.empty() ? std::nullopt : OptionalText(c.words[0]);
  EXPECT_EQ(help_topic(settings), topic);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandArguments, testing::ValuesIn(WORDS_CASES),
                         [](const auto& info) {
                           std::string words = "words";
                           for (const std::string& word : info.param.words) words += " " + word;
                           return qdm_test::case_name(info.index, {words});
                         });

}  // namespace
