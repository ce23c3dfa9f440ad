// quorvia-payload: makes and opens protected stylesheets and shows the reply
// hidden in an internal-error report, with the same key material as the main
// program.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/diagnostics.h"
#include "base/files.h"
#include "base/platform_args.h"
#include "base/version.h"
#include "convert/payload_cipher.h"
#include "convert/stylesheet.h"
#include "tools/payload_tool.h"

namespace {

constexpr const char* PROGRAM = "quorvia-payload";

// run_tool checks the argument count against min_args and max_args before it calls run, so a
// handler may index args up to min_args without a check of its own. The args it gets start after
// the command word. A handler that uses its cipher must have needs_cipher set, because it is
// otherwise called with a null pointer.
struct ToolCommand {
  const char* name;
  int min_args;
  int max_args;
  bool needs_cipher;
  void (*run)(PayloadCipher* cipher, char** args, int count);
  const char* synopsis;
  const char* description;
};

// Declared ahead of its body because COMMANDS holds its address while the body itself loops over
// COMMANDS.
void run_help(PayloadCipher*, char**, int);

void run_protect(PayloadCipher* cipher, char** args, int) {
  // The name tested is that of the output, args[1], not of the stylesheet read. A name without the
  // marker only brings a warning; the file is still written.
  if (!stylesheet_is_protected(args[1])) {
    print_warning("%s does not contain \".cslt\" and would be read as a plain stylesheet", args[1]);
  }
  payload_protect_file(*cipher, args[0], args[1]);
}

void run_unprotect(PayloadCipher* cipher, char** args, int) {
  payload_unprotect_file(*cipher, args[0], args[1]);
}

std::string read_standard_input() {
  std::string text;
  char block[4096];
  size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, stdin)) > 0) text.append(block, count);
  // fread returns 0 both at the end of the input and on a read error, so the loop ends the same
  // way for both. Without this test a broken read would pass as a complete, shorter report.
  if (std::ferror(stdin)) exit_with_error(EXIT_STATUS_USAGE, "Unable to read standard input");
  return text;
}

std::string read_report(char** args, int count) {
  // The count must be tested first: without a FILE argument args[0] is the null pointer that ends
  // argv, which strcmp must not be given.
  if (count == 0 || std::strcmp(args[0], "-") == 0) return read_standard_input();
  ByteBufferPtr buffer = file_read(args[0]);
  return std::string(buffer->data, static_cast<size_t>(buffer->text_length()));
}

void run_reveal(PayloadCipher* cipher, char** args, int count) {
  const std::string reply = payload_reveal_report(*cipher, read_report(args, count));
  // fwrite may only fill the stream's buffer, so a full disk or a closed pipe can first show up in
  // fflush. Both results are needed before the run may count as a success.
  if (std::fwrite(reply.data(), 1, reply.size(), stdout) != reply.size() ||
      std::fflush(stdout) != 0) {
    exit_with_error(EXIT_STATUS_OUTPUT, "Unable to write to standard output");
  }
}

// The help page lists the commands in this order. Continuation lines in a description carry their
// own six spaces, to line up with the indent that run_help prints before the first line.
constexpr ToolCommand COMMANDS[] = {
    {"protect", 2, 2, true, &run_protect, "protect STYLESHEET OUTPUT",
     "Writes OUTPUT as the protected form of STYLESHEET. Give it a name that\n"
     "      contains \".cslt\" so that quorvia-data-manager decrypts it."},
    {"unprotect", 2, 2, true, &run_unprotect, "unprotect INPUT OUTPUT",
     "Writes the plain stylesheet of the protected file INPUT to OUTPUT."},
    {"reveal", 0, 1, true, &run_reveal, "reveal [FILE]",
     "Prints the reply hidden in an internal-error report. The report's Base64\n"
     "      lines are read from FILE, or from standard input without FILE or with \"-\";\n"
     "      text around them is ignored."},
    {"help", 0, 0, false, &run_help, "help", "Shows this page."},
};

void run_help(PayloadCipher*, char**, int) {
  std::printf("%s: protected stylesheets and internal-error reports\n\nUsage:\n", PROGRAM);
  for (const ToolCommand& command : COMMANDS) {
    std::printf("  %s %s\n      %s\n", PROGRAM, command.synopsis, command.description);
  }
  std::printf(
      "\nKey material: the environment variables QDM_PAYLOAD_PASSPHRASE and QDM_PAYLOAD_SALT\n"
      "(8 bytes each) override the values built into the program. They must match the\n"
      "values of the quorvia-data-manager that reads the stylesheet or wrote the report.\n");
}

void run_version(PayloadCipher*, char**, int) {
  std::printf("%s %s (%s)\n", PROGRAM, QDM_VERSION, QDM_BUILD_DATE);
}

// The option spellings people try first; not on the page, which lists the
// command words.
constexpr ToolCommand OPTION_SPELLINGS[] = {
    {"--help", 0, 0, false, &run_help, "--help", ""},
    {"-h", 0, 0, false, &run_help, "-h", ""},
    {"--version", 0, 0, false, &run_version, "--version", ""},
};

// Returns a pointer into one of the two constant tables, which stays valid for the whole run, or
// null for an unknown word. The match is exact and case-sensitive.
const ToolCommand* find_command(const char* name) {
  for (const ToolCommand& command : OPTION_SPELLINGS) {
    if (std::strcmp(command.name, name) == 0) return &command;
  }
  for (const ToolCommand& command : COMMANDS) {
    if (std::strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

int run_tool(int argc, char** argv) {
  if (argc < 2) {
    run_help(nullptr, nullptr, 0);
    return EXIT_STATUS_OK;
  }
  const ToolCommand* command = find_command(argv[1]);
  if (command == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE, "Unknown command %s (see %s help)", argv[1], PROGRAM);
  }
  // Program name and command word are not counted. For "protect a.xsl b.cslt" argc is 4 and count
  // is 2, which fits; "reveal" alone gives 0, which its range of 0 to 1 allows.
  const int count = argc - 2;
  if (count < command->min_args || count > command->max_args) {
    exit_with_error(EXIT_STATUS_USAGE, "Wrong number of arguments (usage: %s %s)", PROGRAM,
                    command->synopsis);
  }
  PayloadCipherPtr cipher;
  // Key material is fetched only for commands that need it, so the help and version commands run
  // without it. The cipher belongs to this function and is lent to the handler for the length of
  // the call.
  if (command->needs_cipher) {
    cipher = payload_cipher_from_key_material(payload_key_material());
    payload_cipher_required(cipher.get());
  }
  command->run(cipher.get(), argv + 2, count);
  return EXIT_STATUS_OK;
}

}  // namespace

int main(int argc, char** argv) {
  platform::Arguments arguments(argc, argv);
  return run_reporting_failures(run_tool, arguments.count(), arguments.values());
}
