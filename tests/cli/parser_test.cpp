#include "cli/parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "base/diagnostics.h"
#include "cli/run_settings.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::SEE_HELP;

// Parses `words` (without the program path) into the process-wide settings.
void parse(std::vector<std::string> words) {
  // The parser expects the program path at index 0. `words` is a copy because the parser
  // overwrites secret values in place.
  words.insert(words.begin(), "quorvia-data-manager");
  std::vector<char*> argv;
  // The pointers are taken only after the insert above, which may move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  // Ends the vector as main's argv ends; the count passed on leaves it out.
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(words.size()), argv.data());
}

// Also shows that the later of two titles wins and that a value may begin with a dash or be empty.
TEST(ParseCommandLine, StoresValuesInTheOrderTypedAndLaterWordsAsPositionals) {
  // The first "import:employee" selects the command; the second comes after it and is therefore a
  // plain argument, the first entry of `args`.
  parse({"-v", "import:employee", "-t", "first", "--title", "-second", "-s", "", "-S", "beta",
         "--csv-delimiter", ";", "import:employee", "in.csv", "--proxy", ":", "-R", "%%f",
         "--dump-exit"});
  const RunSettings& settings = run_settings();
  ASSERT_NE(selected_command(), nullptr);
  EXPECT_STREQ(selected_command()->name, "import:employee");
  EXPECT_EQ(settings.verbose, 1);
  EXPECT_EQ(settings.title, "-second");
  EXPECT_EQ(settings.server, "");
  EXPECT_EQ(settings.stage, "beta");
  EXPECT_EQ(settings.csv_delimiter, ';');
  EXPECT_EQ(settings.proxy, ":");
  EXPECT_EQ(settings.file_actions, FILE_ACTION_RENAME);
  // The template is stored as typed; nothing is expanded while parsing.
  EXPECT_EQ(settings.rename_template, "%%f");
  EXPECT_EQ(settings.dump_flags, DUMP_EXIT);
  EXPECT_EQ(settings.args, (std::vector<std::string>{"import:employee", "in.csv"}));
}

// Compares the whole bit set, so the second parse also proves that the move and rename bits of the
// first are gone, and the third that the copy bit is.
TEST(ParseCommandLine, CopyAndMoveKeepTheirBitsAndTheDirectory) {
  qdm_test::TempDir dir;
  const std::string directory = dir.path().string();
  parse({"import:recruiting", "-M", directory, "-R", "x"});
  EXPECT_EQ(run_settings().file_actions, FILE_ACTION_MOVE | FILE_ACTION_RENAME);
  EXPECT_EQ(run_settings().target_directory, directory);
  parse({"import:recruiting", "-C", directory});
  EXPECT_EQ(run_settings().file_actions, FILE_ACTION_COPY);
  parse({"import:recruiting", "-D"});
  EXPECT_EQ(run_settings().file_actions, FILE_ACTION_DELETE);
}

// A source value and what it gives, built per case: file sources need a file.
struct SourceOutcome {
  std::string value;
  std::string outcome;  // the password or credentials, or the rejection's message
};

// `build` is a plain function pointer, so the lambdas in the tables capture nothing. It is called
// inside the running test, because the tables exist before there is a folder to write into.
struct SourceCase {
  const char* name;
  SourceOutcome (*build)(const qdm_test::TempDir& dir);
};

std::string case_label(const testing::TestParamInfo<SourceCase>& info) { return info.param.name; }

// Keeps the source variables the cases read set for one case.
class SourceTest : public testing::TestWithParam<SourceCase> {
 protected:
  // Sets the variables whatever the surrounding environment holds, and removes the one that has to
  // be missing.
  void SetUp() override {
    setenv("QDM_TEST_PASSWORD", "from-env", 1);
    setenv("QDM_TEST_EMPTY_PASSWORD", "", 1);
    setenv("QDM_TEST_PROXY_AUTH", "agent:from-env", 1);
    setenv("QDM_TEST_NO_COLON", "agent", 1);
    unsetenv("QDM_TEST_SURELY_UNSET");
  }
  // Removes what SetUp set, so that later tests in this process do not see it.
  void TearDown() override {
    for (const char* name : {"QDM_TEST_PASSWORD", "QDM_TEST_EMPTY_PASSWORD", "QDM_TEST_PROXY_AUTH",
                             "QDM_TEST_NO_COLON"})
      unsetenv(name);
  }
  // Calling this also writes the case's file, so a test calls it once and keeps the result.
  SourceOutcome source() const { return GetParam().build(dir_); }

 private:
  // googletest builds a new fixture for each case, so each gets its own folder and the tables can
  // reuse file names such as "crlf".
  qdm_test::TempDir dir_;
};

// Longer than the 255 bytes that the file_long case expects to be kept.
const std::string LONG_PASSWORD(300, 'k');

// Together the cases fix these rules: a variable's value is taken whole, even when empty; a file
// gives its first line, ended by CR, LF or a zero byte, and at most 255 bytes of it; the prefixes
// count only in lower case; anything else is the password itself.
const SourceCase PASSWORD_SOURCES[] = {
    {"env",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"env:QDM_TEST_PASSWORD", "from-env"};
     }},
    {"env_empty",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"env:QDM_TEST_EMPTY_PASSWORD", ""};
     }},
    {"file_crlf",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.write("crlf", "first line\r\nsecond line\r\n"), "first line"};
     }},
    {"file_lf",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.write("lf", "only\n"), "only"};
     }},
    {"file_cr",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.write("cr", "only\rrest"), "only"};
     }},
    {"file_empty",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.write("empty", ""), ""};
     }},
    {"file_zero_byte",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       // The explicit length 5 keeps the bytes behind the zero; without it the string would end at
       // "ab" and the case would test nothing.
       return {"file:" + dir.write("zero", std::string("ab\0cd", 5)), "ab"};
     }},
    {"file_long",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       // 300 bytes are written and the first 255 expected, without an error.
       return {"file:" + dir.write("long", LONG_PASSWORD), LONG_PASSWORD.substr(0, 255)};
     }},
    {"upper_case_prefix",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"ENV:QDM_TEST_PASSWORD", "ENV:QDM_TEST_PASSWORD"};
     }},
    {"plain",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"plain secret", "plain secret"};
     }},
};

// Adds nothing to its base; it gives the table a suite of its own. With one shared suite, each
// test would run with the rows of all the tables.
class PasswordSource : public SourceTest {};

TEST_P(PasswordSource, GivesThePassword) {
  const SourceOutcome c = source();
  // Goes through the command line rather than a helper, so the case also covers -p handing its
  // value to the source lookup.
  parse({"export", "-p", c.value});
  EXPECT_EQ(run_settings().password, c.outcome) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordSource, testing::ValuesIn(PASSWORD_SOURCES), case_label);

// Here `outcome` is the whole message, which shows the path without its "file:" prefix. A
// directory fails with the same words as a missing file.
const SourceCase UNREADABLE_PASSWORD_FILES[] = {
    {"missing",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.file("missing"),
               "Invalid file specified for password: " + dir.file("missing")};
     }},
    {"directory",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.path().string(),
               "Invalid file specified for password: " + dir.path().string()};
     }},
};

class UnreadablePasswordFile : public SourceTest {};

TEST_P(UnreadablePasswordFile, IsRejected) {
  const SourceOutcome c = source();
  // The RunEnd is handed back as a value, so status and message can be checked separately.
  const RunEnd end = qdm_test::run_end_of([&] { parse({"export", "-p", c.value}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadablePasswordFile,
                         testing::ValuesIn(UNREADABLE_PASSWORD_FILES), case_label);

// The RunEnd that parsing `words` ends with.
RunEnd rejection(const std::vector<std::string>& words) {
  // Adds the words to any failure reported while the parser runs, as the callers do not all print
  // them.
  SCOPED_TRACE(testing::PrintToString(words));
  return qdm_test::run_end_of([&] { parse(words); });
}

const SourceCase PROXY_CREDENTIAL_SOURCES[] = {
    {"env",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"env:QDM_TEST_PROXY_AUTH", "agent:from-env"};
     }},
    {"file_crlf",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       // Only the first colon separates: "p:w" stays whole as the password, and the second line is
       // ignored although it has a colon too.
       return {"file:" + dir.write("crlf", "agent:p:w\r\nnext:line\r\n"), "agent:p:w"};
     }},
    {"file_long",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       // The limit covers the whole line, not just the password: 2 bytes for "a:" and 253 of the
       // 300 letters make 255.
       return {"file:" + dir.write("long", "a:" + std::string(300, 'k')),
               "a:" + std::string(253, 'k')};
     }},
    {"plain",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"agent:plain", "agent:plain"};
     }},
    {"upper_case_prefix",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       // Taken literally, and accepted because the text itself contains a colon.
       return {"ENV:QDM_TEST_PROXY_AUTH", "ENV:QDM_TEST_PROXY_AUTH"};
     }},
};

class ProxyCredentialSource : public SourceTest {};

TEST_P(ProxyCredentialSource, GivesTheCredentialsLikeThePasswordSources) {
  const SourceOutcome c = source();
  // The option stands before the command here, and behind it in the failing cases below; it is
  // accepted in both places.
  parse({"--proxy-auth", c.value, "export"});
  EXPECT_EQ(run_settings().proxy_auth, c.outcome) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyCredentialSource, testing::ValuesIn(PROXY_CREDENTIAL_SOURCES),
                         case_label);

const std::string PROXY_AUTH_FORMAT =
    "Please specify proxy authentication in the format <username>:<password>";

// The first three cases fail while the value is fetched and name the variable or path. The last
// two fetch a value that has no colon and get the message about the format instead.
const SourceCase FAILING_PROXY_CREDENTIAL_SOURCES[] = {
    {"env_unset",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       return {"env:QDM_TEST_SURELY_UNSET",
               "Invalid environment variable specified for proxy authentication: "
               "QDM_TEST_SURELY_UNSET"};
     }},
    {"file_missing",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.file("missing"),
               "Invalid file specified for proxy authentication: " + dir.file("missing")};
     }},
    {"file_directory",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       return {"file:" + dir.path().string(),
               "Invalid file specified for proxy authentication: " + dir.path().string()};
     }},
    {"env_without_colon",
     [](const qdm_test::TempDir&) -> SourceOutcome {
       // The variable is set, to "agent", so the source is fine and only the format is rejected.
       return {"env:QDM_TEST_NO_COLON", PROXY_AUTH_FORMAT};
     }},
    {"file_without_colon_in_first_line",
     [](const qdm_test::TempDir& dir) -> SourceOutcome {
       // The colon in the second line does not help, since only the first line counts.
       return {"file:" + dir.write("no-colon", "agent\n:later-line\n"), PROXY_AUTH_FORMAT};
     }},
};

class FailingProxyCredentialSource : public SourceTest {};

TEST_P(FailingProxyCredentialSource, NamesTheProxy) {
  const SourceOutcome c = source();
  const RunEnd end = rejection({"export", "--proxy-auth", c.value});
  EXPECT_EQ(end.status, 1) << c.value;
  EXPECT_EQ(end.message, c.outcome) << c.value;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingProxyCredentialSource,
                         testing::ValuesIn(FAILING_PROXY_CREDENTIAL_SOURCES), case_label);

// A server value as a test name: its bytes in hex, as they may be anything.
std::string server_name(const testing::TestParamInfo<std::string>& info) {
  // googletest allows only letters, digits and underscores in these names, and they must differ.
  // "a.b" becomes "server_612E62" and the empty value just "server_".
  std::string hex = "server_";
  // Two hex digits and the terminating zero.
  char digits[3];
  for (const char byte : info.param) {
    // Without the cast, a byte such as C3 could be negative and widen to FFFFFFC3, of which the
    // buffer would keep only "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

class AcceptedServer : public testing::TestWithParam<std::string> {};

TEST_P(AcceptedServer, IsAHostLabelOfAtMostFourCharacters) {
  parse({"import:employee", "-s", GetParam()});
  EXPECT_EQ(run_settings().server, GetParam());
}

// "ab-1" has exactly the longest accepted length. The empty value is accepted, and so is a dash on
// its own.
INSTANTIATE_TEST_SUITE_P(Cases, AcceptedServer, testing::Values("", "a", "ab-1", "Z9", "-"),
                         server_name);

class RejectedServer : public testing::TestWithParam<std::string> {};

TEST_P(RejectedServer, IsNoHostLabelOrLongerThanFourCharacters) {
  const RunEnd end = rejection({"import:employee", "--server", GetParam()});
  EXPECT_EQ(end.status, 1) << GetParam();
  // The rejected value is repeated in the message unchanged.
  EXPECT_EQ(end.message, "Invalid server specified: " + GetParam());
}

// All but the last are at most four bytes long, so it is their characters that are rejected;
// "abcde" has valid characters and fails by length alone. The escaped bytes are one accented
// letter in UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedServer,
                         testing::Values("io/", "a@b", "a.b", "a b", "a:1", "a_b", "x?", "\xc3\xa9",
                                         "abcde"),
                         server_name);

struct RejectedWordCase {
  std::vector<std::string> words;
  std::string message;
};
const RejectedWordCase REJECTED_WORD_CASES[] = {
    {{"export", "--password=S3cret"}, "Invalid option specified: --password" + SEE_HELP},
    {{"export", "-p=S3cret"}, "Invalid option specified: -p" + SEE_HELP},
    {{"export", "--proxy-auth=u:p"}, "Invalid option specified: --proxy-auth" + SEE_HELP},
    {{"--proxy-auth=u:p", "export"}, "Invalid global option specified: --proxy-auth" + SEE_HELP},
    {{"--password=S3cret", "export"}, "Invalid global option specified: --password" + SEE_HELP},
    {{"help", "--password=a=b"}, "Invalid option specified: --password" + SEE_HELP},
    // A value glued to a short option, also behind flags run together with it.
    {{"export", "-pS3cret"}, "Invalid option specified: -p" + SEE_HELP},
    {{"help", "-pS3cret"}, "Invalid option specified: -p" + SEE_HELP},
    {{"-pS3cret", "export"}, "Invalid global option specified: -p" + SEE_HELP},
    {{"export", "-password=x"}, "Invalid option specified: -p" + SEE_HELP},
    {{"export", "-vpS3cret"}, "Invalid option specified: -vp" + SEE_HELP},
    {{"export", "-vFDpS3cret"}, "Invalid option specified: -vFDp" + SEE_HELP},
    // Any word is shown up to its '=': a mistyped option name may carry a
    // secret as well as a known one.
    {{"export", "--title=x"}, "Invalid option specified: --title" + SEE_HELP},
    {{"--verbose=1"}, "Invalid global option specified: --verbose" + SEE_HELP},
    {{"export", "--passwords=x"},
     "Invalid option specified: --passwords\n  did you mean '--password'?" + SEE_HELP},
    {{"export", "--pasword=SECRET"},
     "Invalid option specified: --pasword\n  did you mean '--password'?" + SEE_HELP},
    {{"export", "--Password=SECRET"},
     "Invalid option specified: --Password\n  did you mean '--password'?" + SEE_HELP},
    {{"--proxyauth=agent:SECRET", "export"},
     "Invalid global option specified: --proxyauth\n  did you mean '--proxy-auth'?" + SEE_HELP},
    {{"export", "-x=SECRET"}, "Invalid option specified: -x" + SEE_HELP},
    {{"export", "-uadminpS3"}, "Invalid option specified: -uadminpS3" + SEE_HELP},
    {{"export", "-xpS3cret"}, "Invalid option specified: -xpS3cret" + SEE_HELP},
    {{"export", "-"}, "Invalid option specified: -" + SEE_HELP},
};

class RejectedOptionWord : public testing::TestWithParam<RejectedWordCase> {};

TEST_P(RejectedOptionWord, OfASecretOptionIsShownWithoutItsJoinedValue) {
  const RunEnd end = rejection(GetParam().words);
  // Status and message are both compared exactly, so a leaked rest of the value would fail the
  // test.
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedOptionWord, testing::ValuesIn(REJECTED_WORD_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.words) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

TEST(ParseCommandLine, SecretValuesAreBlankedInTheArgumentVector) {
  // Built by hand instead of through parse(), whose copy of the words is gone once it returns, and
  // with it the blanked text.
  std::vector<std::string> words{
      "quorvia-data-manager", "--proxy-auth", "agent:pw", "export", "-p", "first", "-u", "user",
      "--password",           "second!",      "url",      "file"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(words.size()), argv.data());
  // Settings still hold the secrets although the words are overwritten, so the parser has to copy
  // a value before blanking it.
  EXPECT_EQ(run_settings().proxy_auth, "agent:pw");
  EXPECT_EQ(run_settings().password, "second!");
  // Each secret is replaced by as many blanks as it had characters: 8 for "agent:pw", 5 for
  // "first" and 7 for "second!". The first password is blanked although the second replaces it,
  // and the user name stays readable. `end() - 1` leaves out the closing null pointer.
  EXPECT_EQ(
      std::vector<std::string>(argv.begin(), argv.end() - 1),
      (std::vector<std::string>{"quorvia-data-manager", "--proxy-auth", "        ", "export", "-p",
                                "     ", "-u", "user", "--password", "       ", "url", "file"}));
}

// Seconds are stored as whole milliseconds.
TEST(ParseCommandLine, TimeLimitsTakeDecimalSecondsBeforeOrAfterTheCommand) {
  parse({"--connect-timeout", "2.5", "export", "--max-time", "30"});
  EXPECT_EQ(run_settings().connect_timeout_ms, 2500);
  EXPECT_EQ(run_settings().max_time_ms, 30000);
  // 0.0015 seconds are 1.5 milliseconds, and the fraction is dropped. A limit of 0 is stored as a
  // value, which differs from no limit given.
  parse({"help", "--max-time", "0", "--connect-timeout", "0.0015"});
  EXPECT_EQ(run_settings().max_time_ms, 0);
  EXPECT_EQ(run_settings().connect_timeout_ms, 1);
  // A parse without the options clears both limits of the one before.
  parse({"export"});
  EXPECT_FALSE(run_settings().connect_timeout_ms.has_value());
  EXPECT_FALSE(run_settings().max_time_ms.has_value());
}

// An option and the start of its message, to which the rejected value is appended. The retry tests
// use the same type.
struct TimeLimitOption {
  const char* option;
  const char* message;
};
const TimeLimitOption TIME_LIMIT_OPTIONS[] = {
    {"--connect-timeout", "Invalid connect timeout specified: "},
    {"--max-time", "Invalid maximum time specified: "}};
// Covers the empty value, signs, units, leading blanks and a decimal comma. "inf" and "nan" are
// listed because the C library's number parsing accepts them; the last two are numbers, but too
// large for 64-bit milliseconds.
const char* const NO_SECONDS[] = {"",    "abc", "-1",  "1s",    " 1",
                                  "1,5", "inf", "nan", "1e300", "99999999999999999999"};

// Each option is combined with each value, which makes 2 times 10 cases.
class TimeLimitThatIsNoSeconds
    : public testing::TestWithParam<std::tuple<TimeLimitOption, const char*>> {};

TEST_P(TimeLimitThatIsNoSeconds, IsRejected) {
  const auto& [limit, value] = GetParam();
  // An empty value is passed as a word of its own, so it reaches the option's check and is not
  // reported as missing.
  const RunEnd end = rejection({"export", limit.option, value});
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, limit.message + std::string(value));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLimitThatIsNoSeconds,
                         testing::Combine(testing::ValuesIn(TIME_LIMIT_OPTIONS),
                                          testing::ValuesIn(NO_SECONDS)),
                         [](const auto& info) {
                           const auto& limit = std::get<0>(info.param);
                           const auto& value = std::get<1>(info.param);
                           return qdm_test::case_name(info.index, {limit.option, value});
                         });

// The two defaults differ: the retry count falls back to 0, while the delay stays unset, so that a
// given 0 can be told from no delay given.
TEST(ParseCommandLine, RetriesTakeWholeNumbersBeforeOrAfterTheCommand) {
  parse({"--retry", "3", "export", "--retry-delay", "0"});
  EXPECT_EQ(run_settings().retries, 3);
  EXPECT_EQ(run_settings().retry_delay_seconds, 0);
  parse({"import:employee", "--retry-delay", "600", "--retry", "0"});
  EXPECT_EQ(run_settings().retries, 0);
  EXPECT_EQ(run_settings().retry_delay_seconds, 600);
  parse({"export"});
  EXPECT_EQ(run_settings().retries, 0);
  EXPECT_FALSE(run_settings().retry_delay_seconds.has_value());
}

const TimeLimitOption RETRY_OPTIONS[] = {{"--retry", "Invalid retry count specified: "},
                                         {"--retry-delay", "Invalid retry delay specified: "}};
// Stricter than the time limits: "1.5" is refused here, and so is a plus sign. The last value does
// not fit into 64 bits.
const char* const NO_WHOLE_NUMBERS[] = {"",   "abc", "-1", "1.5",
                                        " 1", "1s",  "+1", "99999999999999999999"};

class RetryOptionThatIsNoWholeNumber
    : public testing::TestWithParam<std::tuple<TimeLimitOption, const char*>> {};

TEST_P(RetryOptionThatIsNoWholeNumber, IsRejected) {
  const auto& [option, value] = GetParam();
  const RunEnd end = rejection({"export", option.option, value});
  EXPECT_EQ(end.status, 1);
  // For the empty value the message ends right after the colon and blank.
  EXPECT_EQ(end.message, option.message + std::string(value));
}

INSTANTIATE_TEST_SUITE_P(Cases, RetryOptionThatIsNoWholeNumber,
                         testing::Combine(testing::ValuesIn(RETRY_OPTIONS),
                                          testing::ValuesIn(NO_WHOLE_NUMBERS)),
                         [](const auto& info) {
                           const auto& option = std::get<0>(info.param);
                           const auto& value = std::get<1>(info.param);
                           return qdm_test::case_name(info.index, {option.option, value});
                         });

// The option-like spellings of help and version stand for the command word
// wherever that may stand; what follows is parsed as after the command word.
struct AliasCase {
  std::vector<std::string> words;
  const char* command;
  // What is expected behind the command word; the alias itself is not among the arguments.
  std::vector<std::string> args;
  // How often -v was given; most rows leave it out.
  int32_t verbose = 0;
};
// A command name behind an alias is only an argument: "--version help" selects version with "help"
// as its argument. Options before and behind the alias still work. In the last row "--help" is
// used up as the value of --svc-url, so the following word selects the command.
const AliasCase ALIAS_CASES[] = {
    {{"--help"}, "help", {}},
    {{"-h"}, "help", {}},
    {{"--version"}, "version", {}},
    {{"--help", "import:employee", "more"}, "help", {"import:employee", "more"}},
    {{"-h", "export"}, "help", {"export"}},
    {{"--help", "-v"}, "help", {}, 1},
    {{"--version", "help"}, "version", {"help"}},
    {{"-v", "--help", "export"}, "help", {"export"}, 1},
    {{"--proxy", "h:1", "--version"}, "version", {}},
    // An option's value is its value, whatever it looks like.
    {{"--svc-url", "--help", "version"}, "version", {}},
};

class CommandAlias : public testing::TestWithParam<AliasCase> {};

TEST_P(CommandAlias, SelectsItsCommand) {
  const AliasCase& c = GetParam();
  parse(c.words);
  // The name is read through this pointer next, so a missing command has to stop the test here.
  ASSERT_NE(selected_command(), nullptr);
  EXPECT_STREQ(selected_command()->name, c.command);
  EXPECT_EQ(run_settings().args, c.args);
  EXPECT_EQ(run_settings().verbose, c.verbose);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandAlias, testing::ValuesIn(ALIAS_CASES), [](const auto& info) {
  std::string words;
  for (const std::string& word : info.param.words) words += word + " ";
  return qdm_test::case_name(info.index, {words});
});

const RejectedWordCase REJECTED_ALIAS_CASES[] = {
    {{"--help", "--title", "x"}, "Invalid option specified: --title" + SEE_HELP},
    {{"--Help"}, "Invalid global option specified: --Help" + SEE_HELP},
    {{"--h"}, "Invalid global option specified: --h" + SEE_HELP},
    {{"-help"}, "Invalid global option specified: -help" + SEE_HELP},
    {{"-version"}, "Invalid global option specified: -version" + SEE_HELP},
    {{"--help=export"}, "Invalid global option specified: --help" + SEE_HELP},
};

class RejectedAlias : public testing::TestWithParam<RejectedWordCase> {};

TEST_P(RejectedAlias, AfterTheCommandOrMisspeltIsAnOptionWord) {
  const RunEnd end = rejection(GetParam().words);
  EXPECT_EQ(end.status, 1);
  // Unlike the secret options, these words are shown whole, "--help=export" included.
  EXPECT_EQ(end.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedAlias, testing::ValuesIn(REJECTED_ALIAS_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.words) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

// After the command word "--help" and "-h" ask for that command's page: the
// run ends there with status 0, whatever follows.
TEST(ParseCommandLine, HelpAfterTheCommandWordEndsWithItsPage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"export", "--help"}, "export"},
      {{"import:employee", "-u", "a", "-h", "--no-such"}, "import:employee"},
      {{"--version", "--help"}, "version"},
      {{"help", "-h"}, "help"},
  };
  for (const auto& [words, command] : cases) {
    testing::internal::CaptureStdout();
    const RunEnd end = rejection(words);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(end.status, 0) << command;
    EXPECT_FALSE(end.has_message) << end.message;
    EXPECT_TRUE(out.starts_with("Usage: quorvia-data-manager [global options] " + command + " "))
        << out;
  }
}

struct SuggestionCase {
  std::vector<std::string> words;
  std::string message;
};
// A word that begins listed words names them all; one a slip of the keyboard
// away names the nearest; hidden options are never named.
const SuggestionCase SUGGESTION_CASES[] = {
    {{"import"},
     "Invalid command specified: import\n  did you mean 'import:employee' or "
     "'import:recruiting'?" +
         SEE_HELP},
    {{"exp"}, "Invalid command specified: exp\n  did you mean 'export'?" + SEE_HELP},
    {{"exprot"}, "Invalid command specified: exprot\n  did you mean 'export'?" + SEE_HELP},
    {{"import:employee", "--forse"},
     "Invalid option specified: --forse\n  did you mean '--force'?" + SEE_HELP},
    {{"import:employee", "--charset"},
     "Invalid option specified: --charset\n  did you mean '--charset-fix', '--charset-conv' or "
     "'--charset-list'?" +
         SEE_HELP},
    {{"--proxy-aut"},
     "Invalid global option specified: --proxy-aut\n  did you mean '--proxy-auth'?" + SEE_HELP},
    {{"export", "--Force"},
     "Invalid option specified: --Force\n  did you mean '--force'?" + SEE_HELP},
    {{"export", "--dum"}, "Invalid option specified: --dum" + SEE_HELP},
    {{"export", "--title"}, "Invalid option specified: --title" + SEE_HELP},
    {{"import:employee", "--c"}, "Invalid option specified: --c" + SEE_HELP},
};

class RejectedWordSuggestion : public testing::TestWithParam<SuggestionCase> {};

TEST_P(RejectedWordSuggestion, NamesTheWordsItMayHaveBeenMeantAs) {
  const RunEnd end = rejection(GetParam().words);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedWordSuggestion, testing::ValuesIn(SUGGESTION_CASES),
                         [](const auto& info) {
                           std::string words;
                           for (const std::string& word : info.param.words) words += word + " ";
                           return qdm_test::case_name(info.index, {words});
                         });

TEST(ParseCommandLine, RetryCountsAboveOneThousandAreRejected) {
  parse({"--retry", "1000", "export"});
  EXPECT_EQ(run_settings().retries, 1000);
  for (const char* count : {"1001", "9223372036854775807"}) {
    const RunEnd end = rejection({"export", "--retry", count});
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, std::string("Invalid retry count specified: ") + count);
  }
}

// Only the password of a URL's user information is blanked; the settings
// keep the whole URL, and a URL without one stays as typed.
TEST(ParseCommandLine, UrlPasswordsAreBlankedInTheArgumentVector) {
  std::vector<std::string> words{
      "quorvia-data-manager",         "--svc-url",         "https://u:pa/ss@h/x", "--proxy",
      "agent:p:w@127.0.0.1:1",        "--app-url",         "https://h/a@b",       "export",
      "https://bob:Tok3n@h/data?x=1", "https://u:pw@h/out"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(run_settings().service_url, "https://u:pa/ss@h/x");
  EXPECT_EQ(run_settings().proxy, "agent:p:w@127.0.0.1:1");
  EXPECT_EQ(run_settings().args,
            (std::vector<std::string>{"https://bob:Tok3n@h/data?x=1", "https://u:pw@h/out"}));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end() - 1),
            (std::vector<std::string>{
                "--svc-url", "https://u:     @h/x", "--proxy", "agent:   @127.0.0.1:1", "--app-url",
                "https://h/a@b", "export", "https://bob:     @h/data?x=1", "https://u:pw@h/out"}));
}

// The arguments are the short name, the long name and the command, where a null command leaves
// only the global options.
TEST(FindOption, GlobalRowsAreAcceptedEverywhereCommandRowsOnlyWhereListed) {
  const CommandSpec* export_command = nullptr;
  // The table ends with a row whose name is null.
  for (const CommandSpec* c = COMMAND_TABLE; c->name != nullptr; ++c) {
    if (std::strcmp(c->name, "export") == 0) export_command = c;
  }
  // Must stop the test: with a null command the checks below would ask for global options only.
  ASSERT_NE(export_command, nullptr);
  EXPECT_NE(find_option(nullptr, "svc-url", nullptr), nullptr);
  EXPECT_NE(find_option("v", nullptr, export_command), nullptr);
  EXPECT_EQ(find_option("u", nullptr, nullptr), nullptr);
  EXPECT_NE(find_option("u", nullptr, export_command), nullptr);
  // "t" is an option of other commands, as import:employee takes it above, but export does not
  // list it.
  EXPECT_EQ(find_option("t", nullptr, export_command), nullptr);
  // A short name is not found when passed as a long one, and the next line checks a word passed as
  // a short name.
  EXPECT_EQ(find_option(nullptr, "u", export_command), nullptr);
  EXPECT_EQ(find_option("username", nullptr, export_command), nullptr);
}

}  // namespace
