// qdm_gen_docs: writes the manual pages and the bash completion at build time.
// The option, command and type lists come from the same tables that the parser
// and the help pages use, so the documents cannot name an option the program
// does not have or miss one it has. The prose around them is hand-written in
// templates: a line "@GENERATED:NAME@" is replaced by the generated block NAME,
// and "@VERSION@" and "@DATE@" anywhere by the program's version and date.
//
//   qdm_gen_docs man TEMPLATE OUTPUT
//   qdm_gen_docs payload-man TEMPLATE PAYLOAD_HELP_PAGE OUTPUT
//   qdm_gen_docs completion TEMPLATE OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "cli/tables.h"
#include "commands/type_tables.h"

namespace {

// What the shell completes for an option's values.
enum class ValueKind { none, text, file, directory, charset, secret, word };

// What the tables do not say about an option: the names of its values, what
// the completion offers for them, and the manual's words beyond the help text.
struct OptionDoc {
  int32_t id;
  const char* value_names;  // blank-separated, one per value
  ValueKind kind;
  const char* words;  // the values of a ValueKind::word option
  const char* details;
};

// clang-format off
constexpr OptionDoc OPTION_DOCS[] = {
  {OPT_VERBOSE, "", ValueKind::none, "",
   "Prints the progress lines \"File imported.\", \"Data exported from URL\", \"Data written to FILE\", "
   "\"Copyied file FILE to TARGET\", \"Overwriting file TARGET\" and \"Deleted file FILE\" on standard output."},
  {OPT_SVC_URL, "url", ValueKind::text, "",
   "Posts the import request to this address instead of the service's own."},
  {OPT_APP_URL, "url", ValueKind::text, "",
   "Sends this application URL in the import request instead of the one made from --server; "
   "no user name is needed then."},
  {OPT_USERNAME, "username", ValueKind::text, "",
   "An import needs it (unless --app-url is given): \"Please specify the username\". "
   "An export sends it to the URL's host with the password (HTTP authentication)."},
  {OPT_PASSWORD, "password", ValueKind::secret, "",
   "The password itself, env:NAME (the value of the environment variable NAME), file:PATH "
   "(the first line of the file PATH, at most 255 bytes, without its line end) or cred:NAME "
   "(the password of the credential NAME that the system keeps for the account); see PASSWORDS. "
   "An import needs it: \"Please specify the password\"."},
  {OPT_SERVER, "server", ValueKind::text, "",
   "At most 4 letters, digits or hyphens; it becomes part of the service's host names. "
   "Anything else fails with \"Invalid server specified: SERVER\"."},
  {OPT_STAGE, "stage", ValueKind::word, "stable beta",
   "The service stage of the import: stable or beta, in lower case; anything else fails with "
   "\"Invalid stage specified: STAGE\"."},
  {OPT_TITLE, "title", ValueKind::text, "", "Default: the name of the file sent."},
  {OPT_COMMENT, "comment", ValueKind::text, "", ""},
  {OPT_STATUS_MAIL, "", ValueKind::none, "", ""},
  {OPT_DELETE_FILE, "", ValueKind::none, "",
   "Only one of --delete-file, --copy-file and --move-file may be given: \"Only one option of "
   "--del-file, --copy-file and --move-file can be specified!\". An input file that grew, was "
   "written or was replaced while it was imported is not deleted: \"Unable to delete file FILE "
   "(File changed while it was imported)\", status 3."},
  {OPT_COPY_FILE, "directory", ValueKind::directory, "",
   "The directory must exist and be writable when the command line is read: \"The specified "
   "directory does not exist or is not writable: DIRECTORY\". A file of the same name there is "
   "kept and the run ends with status 3 unless --force is given. An input file that grew, was "
   "written or was replaced while it was imported holds bytes the service never got: it is not "
   "copied (\"Unable to copy/move file TARGET (File changed while it was imported)\", status "
   "3)."},
  {OPT_MOVE_FILE, "directory", ValueKind::directory, "",
   "As --copy-file; then the input file is deleted."},
  {OPT_RENAME_FILE, "template", ValueKind::text, "",
   "The name of the copy: strftime(3) conversions in local time (see TZ under ENVIRONMENT), and "
   "%%f for the input file's own name; for example %Y%m%d-%H%M%S-%%f. Without --copy-file or "
   "--move-file it has no effect."},
  {OPT_FORCE, "", ValueKind::none, "",
   "Replaces an existing export output or copy. It does not override write protection: a file "
   "the user may not write is refused with status 3."},
  {OPT_CHARSET_FIX, "charset", ValueKind::charset, "",
   "Writes the character set into the XML declaration (or puts a declaration in front of data "
   "without one). A name that --charset-list does not know fails with \"Invalid character set "
   "specified: CHARSET\"; with an Excel import type it fails with \"The option --charset-fix can "
   "only be used with xml imports\"."},
  {OPT_CHARSET_CONV, "from to", ValueKind::charset, "",
   "Converts the data before any other conversion. A pair that cannot be converted fails with "
   "\"Invalid character set for conversion specified: FROM -> TO\" and a line that names the "
   "unknown character set."},
  {OPT_CHARSET_LIST, "", ValueKind::none, "",
   "Prints one line per character set (its names, separated by blanks) on standard output and "
   "ends with status 0 at once, whatever follows on the command line. It is an option of the "
   "import commands: quorvia-data-manager import:employee --charset-list."},
  {OPT_CSV_CONV, "", ValueKind::none, "", "The -csv import types are converted anyway."},
  {OPT_CSV_DELIMITER, "character", ValueKind::text, "",
   "Exactly one character (\"Invalid delimiter character specified: VALUE\" otherwise). Default: "
   "; or , as the first 40 bytes of the file suggest."},
  {OPT_XML_CONV, "stylesheet", ValueKind::file, "",
   "An XSLT 1.0 stylesheet; a file whose name contains .cslt is a "
   "protected stylesheet (see quorvia-payload(1)). It must be an existing file: \"Invalid file "
   "specified : FILE\". A stylesheet may read files with document() but may not write any."},
  {OPT_PROXY, "host:port", ValueKind::text, "",
   "Without it, the proxy of the environment variables is used (see ENVIRONMENT). A value "
   "without a colon fails with \"Please specify proxy in the format <host>:<port>\"."},
  {OPT_PROXY_AUTH, "username:password", ValueKind::secret, "",
   "Read like --password: the text itself, env:NAME, file:PATH or cred:NAME (a stored "
   "credential's user name and password)."},
  {OPT_CONNECT_TIMEOUT, "seconds", ValueKind::text, "",
   "Decimal seconds are allowed; default 60. Anything else fails with \"Invalid connect "
   "timeout specified: VALUE\"."},
  {OPT_MAX_TIME, "seconds", ValueKind::text, "",
   "Decimal seconds are allowed; default (and 0): no limit. Anything else fails with "
   "\"Invalid maximum time specified: VALUE\". Whatever the limits, a transfer ends "
   "when less than 1 byte per second moves for 600 seconds."},
  {OPT_LOG_FILE, "file", ValueKind::file, "",
   "The line is appended when the run ends, also when it fails; see LOG FILE. A log that "
   "cannot be written is a warning on standard error and does not change the exit status."},
  {OPT_RETRY, "count", ValueKind::text, "",
   "A whole number up to 1000; default 0, no retries. Which failures are tried again is told "
   "under RETRIES. Anything else fails with \"Invalid retry count specified: VALUE\"."},
  {OPT_RETRY_DELAY, "seconds", ValueKind::text, "",
   "A whole number; default 10. The wait doubles before each further retry, up to 600 seconds; "
   "0 retries at once. Anything else fails with \"Invalid retry delay specified: VALUE\"."},
  {OPT_NO_PROGRESS, "", ValueKind::none, "",
   "Shows no progress meter on a terminal; see PROGRESS METER. QDM_NO_PROGRESS=1 does the "
   "same for every run of a job."},
  {OPT_MIN_AGE, "seconds", ValueKind::text, "",
   "A whole number; default 0, any age. An import whose input file was modified less than "
   "that many seconds ago ends before anything is read or sent, with \"The specified file is "
   "still being written: FILE (changed N s ago)\" and status 1, so that a file still being "
   "copied into an inbox is taken by a later run; see INBOX. Export ignores it. "
   "Anything else fails with \"Invalid minimum age specified: VALUE\"."},
  {OPT_MOVE_FAILED, "directory", ValueKind::directory, "",
   "An existing, writable directory (\"The specified directory does not exist or is not "
   "writable: DIR\" otherwise). An import input that the service refused, that failed "
   "locally with status 1 (its conversion, stylesheet or character set), or whose request "
   "went out without an answer (delivery=unknown) is moved there, so that no later run sends "
   "it again by itself; an input whose request never went out stays where it is. See INBOX."},
  {OPT_DUMP, "", ValueKind::none, "",
   "Shows every stage's data, the request (password masked) and the HTTP trace on standard "
   "error."},
  {OPT_DUMP_EXIT, "", ValueKind::none, "",
   "As --dump, and ends an import after showing the request (status 0), sending nothing."},
  {OPT_TEST, "", ValueKind::none, "",
   "Prepares the import but does not send it; the file handling runs as after an accepted "
   "import."},
};
// clang-format on

// The manual's words on each command beyond its description.
struct CommandDoc {
  const char* name;
  const char* synopsis;  // when the table's is empty but the command takes words
  const char* details;
};

// clang-format off
constexpr CommandDoc COMMAND_DOCS[] = {
  {"help", "[command]",
   "Prints the general page, or the page of the command named by the first word after it, on "
   "standard output. A word that is not a command prints \"Invalid command specified: WORD\" "
   "(with \"did you mean 'COMMAND'?\" naming the commands that begin with WORD, or the one at "
   "most two typing slips from it) and the general page, and ends with status 1. After any "
   "other command word, --help and -h print that command's page and end with status 0."},
  {"version", "", "Prints the banner and the version number on standard output."},
  {"import:employee", "",
   "Sends the file, and the ZIP file of attachments if given, to the service as an employee "
   "import of the given type, and ends with status 0 when the service accepts it."},
  {"import:recruiting", "",
   "Sends the file, and the ZIP file of attachments if given, to the service as a recruiting "
   "import of the given type, and ends with status 0 when the service accepts it."},
  {"export", "",
   "Downloads the URL and writes it, after the conversions asked for, to the file, whose name "
   "may hold strftime(3) conversions. An http or https URL must answer with status 200."},
};
// clang-format on

// The type table of each import command.
struct TypeTableOf {
  const char* command;
  const ImportTypeRow* table;
};
constexpr TypeTableOf TYPE_TABLES[] = {
    {"import:employee", EMPLOYEE_TYPE_TABLE},
    {"import:recruiting", RECRUITING_TYPE_TABLE},
};

const OptionDoc* doc_of(const OptionSpec& option) {
  for (const OptionDoc& doc : OPTION_DOCS) {
    if (doc.id == option.id) return &doc;
  }
  return nullptr;
}

const CommandDoc* doc_of(const CommandSpec& command) {
  for (const CommandDoc& doc : COMMAND_DOCS) {
    if (std::strcmp(doc.name, command.name) == 0) return &doc;
  }
  return nullptr;
}

const ImportTypeRow* types_of(const CommandSpec& command) {
  for (const TypeTableOf& of : TYPE_TABLES) {
    if (std::strcmp(of.command, command.name) == 0) return of.table;
  }
  return nullptr;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The names of an option's values; an option without a documented name for
// each value still shows one placeholder per value.
std::vector<std::string> value_names(const OptionSpec& option) {
  const OptionDoc* doc = doc_of(option);
  std::vector<std::string> names = doc ? split_words(doc->value_names) : std::vector<std::string>{};
  names.resize(static_cast<size_t>(option.param_count), "value");
  return names;
}

// ---- roff ----

// Text as roff reads it literally: backslashes and hyphens escaped, and no line
// starting with a control character.
std::string roff_escape(std::string_view text) {
  std::string escaped;
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) escaped += "\\&";
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
    line_start = c == '\n';
  }
  return escaped;
}

std::string bold(std::string_view text) {
  return std::string("\\fB").append(roff_escape(text)) + "\\fR";
}
std::string italic(std::string_view text) {
  return std::string("\\fI").append(roff_escape(text)) + "\\fR";
}

// A help text on one line: its line feeds become blanks.
std::string one_line(std::string_view text) {
  std::string line;
  for (char c : text) line += c == '\n' ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string as_sentence(std::string text) {
  if (!text.empty() && std::strchr(".!?", text.back()) == nullptr) text += '.';
  return text;
}

// roff wants each sentence on a line of its own (it then ends it properly).
std::string sentence_lines(std::string_view text) {
  std::string lines(text);
  for (size_t at = lines.find(". "); at != std::string::npos; at = lines.find(". ", at)) {
    lines.replace(at, 2, ".\n");
  }
  return lines;
}

// A help text in roff, each of its value markers replaced by the name of its
// value.
std::string with_value_names(std::string_view text, const std::vector<std::string>& names) {
  constexpr std::string_view marker = "<...>";
  std::string result;
  size_t index = 0;
  size_t at = text.find(marker);
  for (; at != std::string_view::npos; at = text.find(marker), ++index) {
    result += roff_escape(text.substr(0, at));
    result += index < names.size() ? italic(names[index]) : roff_escape(marker);
    text.remove_prefix(at + marker.size());
  }
  return result + roff_escape(text);
}

std::string option_tag(const OptionSpec& option) {
  std::string tag;
  if (option.short_name != nullptr) tag += bold(std::string("-") + option.short_name) + ", ";
  tag += bold(std::string("--") + option.long_name);
  for (const std::string& name : value_names(option)) tag.append(" ").append(italic(name));
  return tag;
}

std::vector<std::string> commands_accepting(const OptionSpec& option) {
  std::vector<std::string> names;
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    for (int32_t id : command->option_ids) {
      if (id == 0) break;
      if (id == option.id) names.emplace_back(command->name);
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

// Names separated by commas, none of them hyphenated at a line break.
std::string unbroken_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names)
    list += (list.empty() ? "\\%" : ", \\%") + roff_escape(name);
  return list;
}

void write_option_entry(std::ostream& out, const OptionSpec& option) {
  out << ".TP\n" << option_tag(option) << "\n";
  const std::string help = as_sentence(one_line(option.help_text));
  if (!help.empty()) out << with_value_names(sentence_lines(help), value_names(option)) << "\n";
  const OptionDoc* doc = doc_of(option);
  if (doc != nullptr && *doc->details != '\0') {
    out << roff_escape(sentence_lines(doc->details)) << "\n";
  }
  if (option.is_global && option.is_hidden) out << "A global option.\n";
  if (!option.is_global) {
    out << "Accepted by " << unbroken_list(commands_accepting(option)) << ".\n";
  }
}

enum class Section { global, command, support };

Section section_of(const OptionSpec& option) {
  if (option.is_hidden) return Section::support;
  return option.is_global ? Section::global : Section::command;
}

void write_options(std::ostream& out, Section section) {
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    if (section_of(*option) == section) write_option_entry(out, *option);
  }
}

std::string command_synopsis(const CommandSpec& command) {
  const CommandDoc* doc = doc_of(command);
  if (*command.synopsis == '\0' && doc != nullptr) return doc->synopsis;
  return command.synopsis;
}

std::vector<std::string> type_names(const ImportTypeRow* table) {
  std::vector<std::string> names;
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    names.emplace_back(row->type_name);
  }
  return names;
}

void write_synopsis(std::ostream& out) {
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    if (command->is_hidden) continue;
    out << ".br\n"
        << bold(PROGRAM_NAME) << " [" << italic("global options") << "] " << bold(command->name);
    if (command->option_ids[0] != 0) out << " [" << italic("options") << "]";
    const std::string synopsis = command_synopsis(*command);
    if (!synopsis.empty()) out << " " << italic(synopsis);
    out << "\n";
  }
}

std::vector<std::string> visible_option_words(const CommandSpec& command) {
  std::vector<std::string> words;
  for (int32_t id : command.option_ids) {
    if (id == 0) break;
    for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
      if (option->id == id && !option->is_hidden)
        words.push_back(std::string("--") + option->long_name);
    }
  }
  return words;
}

std::vector<std::string> command_aliases(const CommandSpec& command) {
  std::vector<std::string> aliases;
  for (const char* alias : command.aliases) {
    if (alias != nullptr) aliases.emplace_back(alias);
  }
  return aliases;
}

void write_commands(std::ostream& out) {
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    if (command->is_hidden) continue;
    out << ".TP\n" << bold(command->name);
    const std::string synopsis = command_synopsis(*command);
    if (!synopsis.empty()) out << " " << italic(synopsis);
    out << "\n" << roff_escape(as_sentence(one_line(command->description))) << "\n";
    if (const CommandDoc* doc = doc_of(*command)) {
      out << roff_escape(sentence_lines(doc->details)) << "\n";
    }
    const std::vector<std::string> aliases = command_aliases(*command);
    if (!aliases.empty()) {
      std::vector<std::string> tags;
      for (const std::string& alias : aliases) tags.push_back(bold(alias));
      out << "Also given as " << joined(tags, " or ") << " in the place of the command word.\n";
    }
    const std::vector<std::string> options = visible_option_words(*command);
    // Long unbroken names cannot be spread over a justified line.
    out << ".ad l\n";
    if (!options.empty()) out << "Options: " << unbroken_list(options) << ".\n";
    if (const ImportTypeRow* table = types_of(*command)) {
      out << "Types (every name it accepts, also those its help page leaves out): "
          << unbroken_list(type_names(table)) << ".\n";
    }
    out << ".ad\n";
  }
}

struct PayloadCommand {
  std::string word;
  std::string arguments;
  std::string description;
};

// The payload tool's help page: "  quorvia-payload SYNOPSIS" lines, each
// followed by its description lines indented by six blanks.
std::vector<PayloadCommand> payload_commands(const std::string& help_page) {
  std::vector<PayloadCommand> commands;
  std::istringstream lines(help_page);
  const std::string entry_prefix = "  quorvia-payload ";
  const std::string text_prefix = "      ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(entry_prefix, 0) == 0) {
      const std::string synopsis = line.substr(entry_prefix.size());
      const size_t blank = synopsis.find(' ');
      commands.push_back({synopsis.substr(0, blank),
                          blank == std::string::npos ? "" : synopsis.substr(blank + 1), ""});
    } else if (line.rfind(text_prefix, 0) == 0 && !commands.empty()) {
      std::string& description = commands.back().description;
      if (!description.empty()) description += ' ';
      description.append(line, text_prefix.size());
    }
  }
  return commands;
}

void write_payload_synopsis(std::ostream& out, const std::vector<PayloadCommand>& commands) {
  for (const PayloadCommand& command : commands) {
    out << ".br\n" << bold("quorvia-payload") << " " << bold(command.word);
    if (!command.arguments.empty()) out << " " << italic(command.arguments);
    out << "\n";
  }
}

void write_payload_commands(std::ostream& out, const std::vector<PayloadCommand>& commands) {
  for (const PayloadCommand& command : commands) {
    out << ".TP\n" << bold(command.word);
    if (!command.arguments.empty()) out << " " << italic(command.arguments);
    out << "\n" << roff_escape(sentence_lines(command.description)) << "\n";
  }
}

// ---- bash completion data ----

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::none: return "none";
    case ValueKind::file: return "file";
    case ValueKind::directory: return "directory";
    case ValueKind::charset: return "charset";
    case ValueKind::secret: return "secret";
    case ValueKind::word: return "word";
    case ValueKind::text: break;
  }
  return "text";
}

std::vector<std::string> option_words(const OptionSpec& option) {
  std::vector<std::string> words{std::string("--") + option.long_name};
  if (option.short_name != nullptr) words.push_back(std::string("-") + option.short_name);
  return words;
}

void write_option_data(std::ostream& out) {
  std::string globals, hidden_globals;
  for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
    const OptionDoc* doc = doc_of(*option);
    for (const std::string& word : option_words(*option)) {
      out << "_qdm_values[" << word << "]=" << option->param_count << "\n";
      out << "_qdm_kinds[" << word << "]=" << kind_name(doc ? doc->kind : ValueKind::text) << "\n";
      if (doc != nullptr && *doc->words != '\0') {
        out << "_qdm_words[" << word << "]=" << shell_quoted(doc->words) << "\n";
      }
    }
    if (option->is_global) {
      (option->is_hidden ? hidden_globals : globals) += std::string(" --") + option->long_name;
    }
  }
  out << "_qdm_global_options=" << shell_quoted(globals.empty() ? "" : globals.substr(1)) << "\n";
  out << "_qdm_hidden_global_options="
      << shell_quoted(hidden_globals.empty() ? "" : hidden_globals.substr(1)) << "\n";
}

void write_command_data(std::ostream& out) {
  std::vector<std::string> names;
  for (const CommandSpec* command = COMMAND_TABLE; command->name != nullptr; ++command) {
    if (!command->is_hidden) names.emplace_back(command->name);
    std::vector<std::string> shown, hidden;
    for (int32_t id : command->option_ids) {
      if (id == 0) break;
      for (const OptionSpec* option = OPTION_TABLE; option->id != 0; ++option) {
        if (option->id == id)
          (option->is_hidden ? hidden : shown).push_back(std::string("--") + option->long_name);
      }
    }
    for (const std::string& alias : command_aliases(*command)) {
      out << "_qdm_command_aliases[" << alias << "]=" << command->name << "\n";
    }
    out << "_qdm_command_options[" << command->name << "]=" << shell_quoted(joined(shown, " "))
        << "\n";
    out << "_qdm_hidden_command_options[" << command->name
        << "]=" << shell_quoted(joined(hidden, " ")) << "\n";
    if (const ImportTypeRow* table = types_of(*command)) {
      out << "_qdm_types[" << command->name << "]=" << shell_quoted(joined(type_names(table), " "))
          << "\n";
    }
  }
  out << "_qdm_commands=" << shell_quoted(joined(names, " ")) << "\n";
}

// ---- templates ----

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), value);
    at += value.size();
  }
  return text;
}

std::string release_date() {
  const std::string date = PROGRAM_BUILD_DATE;
  return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

using Generator = std::function<void(std::ostream&)>;

// The template with its generated blocks filled in; a marker without a
// generator is an error, so a misspelt one cannot slip into the output.
void fill_template(const char* template_path, const char* output_path,
                   const std::map<std::string, Generator>& generators) {
  std::istringstream lines(read_whole(template_path));
  std::ostringstream out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("@GENERATED:", 0) == 0) {
      const std::string name = line.substr(11, line.size() - 12);
      const auto generator = generators.find(name);
      if (generator == generators.end()) throw std::runtime_error("unknown block " + line);
      generator->second(out);
    } else {
      out << replaced(replaced(line, "@VERSION@", PROGRAM_VERSION), "@DATE@", release_date())
          << "\n";
    }
  }
  std::ofstream file(output_path, std::ios::binary);
  file << out.str();
  if (!file.flush()) throw std::runtime_error(std::string("cannot write ") + output_path);
}

int run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "man" && argc == 4) {
    fill_template(
        argv[2], argv[3],
        {{"SYNOPSIS", write_synopsis},
         {"COMMANDS", write_commands},
         {"GLOBAL_OPTIONS", [](std::ostream& out) { write_options(out, Section::global); }},
         {"OPTIONS", [](std::ostream& out) { write_options(out, Section::command); }},
         {"SUPPORT_OPTIONS", [](std::ostream& out) { write_options(out, Section::support); }}});
    return 0;
  }
  if (mode == "payload-man" && argc == 5) {
    const std::vector<PayloadCommand> commands = payload_commands(read_whole(argv[3]));
    fill_template(
        argv[2], argv[4],
        {{"SYNOPSIS", [&](std::ostream& out) { write_payload_synopsis(out, commands); }},
         {"COMMANDS", [&](std::ostream& out) { write_payload_commands(out, commands); }}});
    return 0;
  }
  if (mode == "completion" && argc == 4) {
    fill_template(argv[2], argv[3],
                  {{"OPTIONS", write_option_data}, {"COMMANDS", write_command_data}});
    return 0;
  }
  std::fprintf(stderr,
               "usage: qdm_gen_docs man TEMPLATE OUTPUT\n"
               "       qdm_gen_docs payload-man TEMPLATE PAYLOAD_HELP_PAGE OUTPUT\n"
               "       qdm_gen_docs completion TEMPLATE OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "qdm_gen_docs: %s\n", failure.what());
    return 1;
  }
}
