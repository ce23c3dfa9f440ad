// The version command: the banner, the version line and the maker's notice.
#include <cstdio>

#include "base/version.h"
#include "commands/commands.h"

namespace {

// Nine lines of exactly 72 columns.
constexpr const char* BANNER[] = {
    "+----------------------------------------------------------------------+",
    "|                                                                      |",
    "|     ___  _   _  ___  ____  __     __ ___    _                        |",
    "|    / _ \\| | | |/ _ \\|  _ \\ \\ \\   / /|_ _|  / \\                       |",
    "|   | | | | | | | | | | |_) | \\ \\ / /  | |  / _ \\     data manager     |",
    "|   | |_| | |_| | |_| |  _ <   \\ V /   | | / ___ \\                     |",
    "|    \\__\\_\\\\___/ \\___/|_| \\_\\   \\_/   |___/_/   \\_\\                    |",
    "|   command-line client for imports into and exports from quorvia      |",
    "+----------------------------------------------------------------------+",
};

constexpr const char* MAKER_NOTICE = "Copyright (c) 2025 Quorvia. All rights reserved.";

}  // namespace

// Takes the settings only to share the signature of the other command functions; nothing here
// depends on them, and the status is 0 in every case.
int command_version(RunSettings& /*settings*/) {
  // Banner lines are passed as arguments, not as the format, so a percent sign added to the
  // artwork would print as it is.
  for (const char* line : BANNER) std::printf("%s\n", line);
  std::printf("\n");
  // The suffix follows the closing parenthesis directly, so any blank wanted between them has to
  // be part of PROGRAM_VERSION_SUFFIX itself.
  std::printf("Version %s (%s)%s\n", PROGRAM_VERSION, PROGRAM_BUILD_DATE, PROGRAM_VERSION_SUFFIX);
  std::printf("\n");
  std::printf("%s\n", MAKER_NOTICE);
  return 0;
}
