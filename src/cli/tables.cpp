// The option and command tables, and the lookups of a command row by its
// words, which the parser and the help pages share.
#include "cli/tables.h"

#include <cstring>

#include "base/text.h"
#include "commands/commands.h"

// clang-format off
const OptionSpec OPTION_TABLE[] = {
  // id                long name        short  values global hidden help text
  {OPT_VERBOSE,         "verbose",       "v",     0, 1, 0, "Enable verbose output"},
  {OPT_SVC_URL,         "svc-url",       nullptr, 1, 1, 1, "Specify an alternate service url"},
  {OPT_APP_URL,         "app-url",       nullptr, 1, 1, 1, "Specify an alternate application url"},
  {OPT_USERNAME,        "username",      "u",     1, 0, 0, "Specify the username for the operation"},
  {OPT_PASSWORD,        "password",      "p",     1, 0, 0, "Specify the password for the operation"},
  {OPT_SERVER,          "server",        "s",     1, 0, 0, "Specify the server for the operation\n"},
  {OPT_STAGE,           "stage",         "S",     1, 0, 1, "Specify the stage for the operation (stable, beta)\n"},
  {OPT_TITLE,           "title",         "t",     1, 0, 0, "Specify the import title"},
  {OPT_COMMENT,         "comment",       "c",     1, 0, 0, "Specify the import comment\n"},
  {OPT_STATUS_MAIL,     "status-mail",   nullptr, 0, 0, 0, "Request status mail after processing the import\n(The recipient has to be configured in quorvia)\n"},
  {OPT_DELETE_FILE,     "delete-file",   "D",     0, 0, 0, "After a successful operation delete the file"},
  {OPT_COPY_FILE,       "copy-file",     "C",     1, 0, 0, "After a successful operation copy the file to the directory <...>"},
  {OPT_MOVE_FILE,       "move-file",     "M",     1, 0, 0, "After a successful operation move the file to the directory <...>"},
  {OPT_RENAME_FILE,     "rename-file",   "R",     1, 0, 0, "After a successful operation rename the file to <...>\n(Can only be used in combination with --copy-file or --move-file)"},
  {OPT_FORCE,           "force",         "F",     0, 0, 0, "Overwrite file if it already exists\n(Default: exit with an error)\n"},
  {OPT_CHARSET_FIX,     "charset-fix",   nullptr, 1, 0, 0, "Override the default character set specified in the xml header"},
  {OPT_CHARSET_CONV,    "charset-conv",  nullptr, 2, 0, 0, "Convert the data from the character set <...> to <...>"},
  {OPT_CHARSET_LIST,    "charset-list",  nullptr, 0, 0, 0, "List all supported character sets\n"},
  {OPT_CSV_CONV,        "csv-conv",      nullptr, 0, 0, 0, "Convert the data from csv to xml"},
  {OPT_CSV_DELIMITER,   "csv-delimiter", nullptr, 1, 0, 1, "Csv delimiter character"},
  {OPT_XML_CONV,        "xml-conv",      nullptr, 1, 0, 0, "Convert the data using the xslt template <...>"},
  {OPT_PROXY,           "proxy",         nullptr, 1, 1, 0, "Specify the proxy to use\n(host:port)"},
  {OPT_PROXY_AUTH,      "proxy-auth",    nullptr, 1, 1, 0, "Specify the username and password to use for proxy authentication\n(username:password)"},
  {OPT_CONNECT_TIMEOUT, "connect-timeout", nullptr, 1, 1, 1, "Give up when no connection is made within <...> seconds"},
  {OPT_MAX_TIME,        "max-time",      nullptr, 1, 1, 1, "Give up when the transfer takes longer than <...> seconds"},
  {OPT_LOG_FILE,        "log-file",      nullptr, 1, 1, 0, "Append one line about the run to the file <...>\n(time, command, file, bytes, duration, exit status, error)"},
  {OPT_RETRY,           "retry",         nullptr, 1, 1, 0, "Try a failed transfer up to <...> more times"},
  {OPT_RETRY_DELAY,     "retry-delay",   nullptr, 1, 1, 0, "Wait <...> seconds before the first retry, twice as long before each further one"},
  {OPT_NO_PROGRESS,     "no-progress",   nullptr, 0, 1, 0, "Show no progress meter"},
  {OPT_MIN_AGE,         "min-age",       nullptr, 1, 1, 0, "Import no file that changed less than <...> seconds ago"},
  {OPT_MOVE_FAILED,     "move-failed",   nullptr, 1, 1, 0, "Move a file whose import must not simply run again to the directory <...>"},
  {OPT_DUMP,            "dump",          nullptr, 0, 1, 1, ""},
  {OPT_DUMP_EXIT,       "dump-exit",     nullptr, 0, 1, 1, ""},
  {OPT_TEST,            "test",          nullptr, 0, 1, 1, ""},
  {OPT_END,             nullptr,         nullptr, 0, 0, 0, nullptr},
};
// clang-format on

namespace {

constexpr const char* EMPLOYEE_HELP =
    "Type:\n"
    "  The type of the file. Valid types are:\n"
    "    course-extern-csv\n"
    "    course-extern-excel\n"
    "    course-extern-xml\n"
    "    course-participation-csv\n"
    "    course-participation-excel\n"
    "    course-participation-xml\n"
    "    courses-csv\n"
    "    courses-excel\n"
    "    courses-xml\n"
    "    courses-withouthistorization-csv\n"
    "    courses-withouthistorization-excel\n"
    "    courses-withouthistorization-xml\n"
    "    dynlists-csv\n"
    "    dynlists-excel\n"
    "    dynlists-xml\n"
    "    dynlists-withouthistorization-csv\n"
    "    dynlists-withouthistorization-excel\n"
    "    dynlists-withouthistorization-xml\n"
    "    externalpersons-csv\n"
    "    externalpersons-excel\n"
    "    externalpersons-xml\n"
    "    persons-cv-continuing-education-csv\n"
    "    persons-cv-continuing-education-excel\n"
    "    persons-cv-continuing-education-xml\n"
    "    persons-cv-education-csv\n"
    "    persons-cv-education-excel\n"
    "    persons-cv-education-xml\n"
    "    persons-cv-experience-csv\n"
    "    persons-cv-experience-excel\n"
    "    persons-cv-experience-xml\n"
    "    persons-cv-further-education-csv\n"
    "    persons-cv-further-education-excel\n"
    "    persons-cv-further-education-xml\n"
    "    persons-cv-language-skill-csv\n"
    "    persons-cv-language-skill-excel\n"
    "    persons-cv-language-skill-xml\n"
    "    staffing-csv\n"
    "    staffing-excel\n"
    "    staffing-xml\n"
    "    staffing-withouthistorization-csv\n"
    "    staffing-withouthistorization-excel\n"
    "    staffing-withouthistorization-xml\n"
    "\n"
    "File:\n"
    "    The file to be imported\n"
    "\n"
    "Zip File:\n"
    "    The ZIP file containing the attachments to be imported\n";

// Long help of the import:recruiting row, laid out like the employee text because both commands
// share the synopsis and IMPORT_OPTIONS. The lists are not interchangeable: here it is
// users-without-historization-csv, with a hyphen after "without", whereas the employee names are
// written like staffing-withouthistorization-csv. The three plain dynlists names occur in both
// lists, so a type name alone does not tell the two imports apart; the CSV conversion is handed
// the category word along with it. The "-csv" rule of converts_csv holds here as well:
// positions-csv is converted without an option. The zip file is optional, and run_log_record does
// not record it.
constexpr const char* RECRUITING_HELP =
    "Type:\n"
    "  The type of the file. Valid types are:\n"
    "    application-csv\n"
    "    application-excel\n"
    "    application-xml\n"
    "    dynlists-csv\n"
    "    dynlists-excel\n"
    "    dynlists-xml\n"
    "    positions-csv\n"
    "    positions-excel\n"
    "    positions-xml\n"
    "    users-csv\n"
    "    users-excel\n"
    "    users-xml\n"
    "    users-without-historization-csv\n"
    "    users-without-historization-excel\n"
    "    users-without-historization-xml\n"
    "\n"
    "File:\n"
    "  The file to be imported\n"
    "\n"
    "Zip File:\n"
    "    The zip file containing the attachments to be imported\n";

// Long help of the export row. It has no type section, since the export's stages are chosen by
// options alone: --charset-conv, --charset-fix and --xml-conv. Both arguments are required:
// command_export shows the command page and returns 0 for the bare command word, but any other
// count than two goes to fail_with_command_help, as does a call with options and no arguments. The
// file argument is expanded as a name template in path mode, so the path written can differ from
// the text typed, and an existing regular file there is refused unless --force is set. The run log
// records the URL as input and the file as output.
constexpr const char* EXPORT_HELP =
    "Url:\n"
    "  The url of the file to be exported\n"
    "\n"
    "File:\n"
    "  The where the export will be saved\n";

// Both import commands take the same options.
// clang-format off
constexpr std::array<int32_t, MAX_COMMAND_OPTIONS> IMPORT_OPTIONS = {
  OPT_USERNAME, OPT_PASSWORD, OPT_SERVER, OPT_STAGE, OPT_TITLE, OPT_COMMENT, OPT_STATUS_MAIL,
  OPT_DELETE_FILE, OPT_COPY_FILE, OPT_MOVE_FILE, OPT_RENAME_FILE, OPT_FORCE, OPT_CHARSET_FIX,
  OPT_CHARSET_CONV, OPT_CHARSET_LIST, OPT_CSV_CONV, OPT_CSV_DELIMITER, OPT_XML_CONV, OPT_END};
// clang-format on

}  // namespace

// clang-format off
const CommandSpec COMMAND_TABLE[] = {
  {"help", command_help, 0, "Show this help", "", "", {OPT_END}, {"--help", "-h"}},
  {"version", command_version, 0, "Show version information\n", "", "", {OPT_END}, {"--version"}},
  {"import:employee", command_import_employee, 0, "Import employee data", "<type> <file> [zip file]",
   EMPLOYEE_HELP, IMPORT_OPTIONS, {}},
  {"import:recruiting", command_import_recruiting, 0, "Import recruiting data", "<type> <file> [zip file]",
   RECRUITING_HELP, IMPORT_OPTIONS, {}},
  {"export", command_export, 0, "Export data", "<url> <file>", EXPORT_HELP,
   {OPT_USERNAME, OPT_PASSWORD, OPT_FORCE, OPT_CHARSET_CONV, OPT_CHARSET_FIX, OPT_XML_CONV, OPT_END}, {}},
  {nullptr, nullptr, 0, nullptr, nullptr, nullptr, {OPT_END}, {}},
};
// clang-format on

namespace {

bool equal(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

const CommandSpec* find_command(const char* word) {
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    if (equal(command->name, word)) return command;
  }
  return nullptr;
}

std::string suggestion_line(std::string_view word,
                            const std::vector<std::string_view>& candidates) {
  const std::vector<std::string_view> words = text_words_meant(word, candidates);
  if (words.empty()) return "";
  std::string line = "  did you mean ";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line.append(i + 1 == words.size() ? " or " : ", ");
    line.append("'").append(words[i]).append("'");
  }
  return line.append("?");
}

std::string command_suggestion(const char* word) {
  std::vector<std::string_view> names;
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    if (!command->is_hidden) names.emplace_back(command->name);
  }
  return suggestion_line(word, names);
}

const CommandSpec* find_command_alias(const char* word) {
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    for (const char* alias : command->aliases) {
      if (equal(alias, word)) return command;
    }
  }
  return nullptr;
}
