// The option and command tables: the parser and the help pages only walk them.
#include "cli/commands.h"
#include "cli/run_settings.h"

// clang-format off
const OptionSpec OPTION_TABLE[] = {
  // id  long name        short  values global hidden help text
  {1,  "verbose",       "v",     0, 1, 0, "Enable verbose output"},
  {3,  "svc-url",       nullptr, 1, 1, 1, "Specify an alternate service url"},
  {4,  "app-url",       nullptr, 1, 1, 1, "Specify an alternate application url"},
  {6,  "username",      "u",     1, 0, 0, "Specify the username for the operation"},
  {7,  "password",      "p",     1, 0, 0, "Specify the password for the operation"},
  {8,  "server",        "s",     1, 0, 0, "Specify the server for the operation\n"},
  {9,  "stage",         "S",     1, 0, 1, "Specify the stage for the operation (stable, beta)\n"},
  {10, "title",         "t",     1, 0, 0, "Specify the import title"},
  {11, "comment",       "c",     1, 0, 0, "Specify the import comment\n"},
  {12, "status-mail",   nullptr, 0, 0, 0, "Request status mail after processing the import\n(The recipient has to be configured in quorvia)\n"},
  {13, "delete-file",   "D",     0, 0, 0, "After a successful operation delete the file"},
  {14, "copy-file",     "C",     1, 0, 0, "After a successful operation copy the file to the directory <...>"},
  {15, "move-file",     "M",     1, 0, 0, "After a successful operation move the file to the directory <...>"},
  {16, "rename-file",   "R",     1, 0, 0, "After a successful operation rename the file to <...>\n(Can only be used in combination with --copy-file or --move-file)"},
  {17, "force",         "F",     0, 0, 0, "Overwrite file if it already exists\n(Default: exit with an error)\n"},
  {18, "charset-fix",   nullptr, 1, 0, 0, "Override the default character set specified in the xml header"},
  {19, "charset-conv",  nullptr, 2, 0, 0, "Convert the data from the character set <...> to <...>"},
  {20, "charset-list",  nullptr, 0, 0, 0, "List all supported character sets\n"},
  {21, "csv-conv",      nullptr, 0, 0, 0, "Convert the data from csv to xml"},
  {22, "csv-delimiter", nullptr, 1, 0, 1, "Csv delimiter character"},
  {23, "xml-conv",      nullptr, 1, 0, 0, "Convert the data using the xslt template <...>"},
  {24, "proxy",         nullptr, 1, 1, 0, "Specify the proxy to use\n(host:port)"},
  {25, "proxy-auth",    nullptr, 1, 1, 0, "Specify the username and password to use for proxy authentication\n(username:password)"},
  {41, "connect-timeout", nullptr, 1, 1, 1, "Give up when no connection is made within <...> seconds"},
  {42, "max-time",      nullptr, 1, 1, 1, "Give up when the transfer takes longer than <...> seconds"},
  {26, "dump",          nullptr, 0, 1, 1, ""},
  {27, "dump-exit",     nullptr, 0, 1, 1, ""},
  {28, "test",          nullptr, 0, 1, 1, ""},
  {0,  nullptr,         nullptr, 0, 0, 0, nullptr},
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

constexpr const char* EXPORT_HELP =
    "Url:\n"
    "  The url of the file to be exported\n"
    "\n"
    "File:\n"
    "  The where the export will be saved\n";

}  // namespace

// clang-format off
const CommandSpec COMMAND_TABLE[] = {
  {"help", command_help, 0, "Show this help", "", "", {0}},
  {"version", command_version, 0, "Show version information\n", "", "", {0}},
  {"import:employee", command_import_employee, 0, "Import employee data", "<type> <file> [zip file]",
   EMPLOYEE_HELP, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0}},
  {"import:recruiting", command_import_recruiting, 0, "Import recruiting data", "<type> <file> [zip file]",
   RECRUITING_HELP, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0}},
  {"export", command_export, 0, "Export data", "<url> <file>", EXPORT_HELP, {6, 7, 17, 19, 18, 23, 0}},
  {nullptr, nullptr, 0, nullptr, nullptr, nullptr, {0}},
};
// clang-format on
