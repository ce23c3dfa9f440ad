/*
 * Runs Windows programs through the host's Wine and turns what they print into values the tests
 * can compare. The path conversion and the registry query both go through WineRunner::run, which
 * sets the environment and normalises line ends, and then parse its output. The registry listing
 * is read once from top to bottom: a key line opens an entry, the value lines below fill it, and
 * the display name is compared only at the end.
 */
#include "e2e/windows_setup_support.h"

#include <sstream>
#include <utility>

#include "e2e/program_under_test.h"

namespace qdm_test {

namespace {

constexpr const char* UNINSTALL_KEY =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// `reg query` prints "    NAME    REG_SZ    VALUE"; the value of `name` on
// `line`, if the line holds it.
bool registry_value(const std::string& line, const std::string& name, std::string& value) {
  std::istringstream words(line);
  std::string first, type;
  if (!(words >> first >> type) || first != name || type.rfind("REG_", 0) != 0) return false;
  // Skips the column gap, then takes the rest of the line, so spaces inside a value such as
  // "C:\Program Files\x" survive.
  std::getline(words >> std::ws, value);
  return true;
}

}  // namespace

WineRunner::WineRunner() : wine_(program_on_path("wine")) {}

RunResult WineRunner::run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& directory) const {
  std::vector<std::string> command{wine_, program};
  command.insert(command.end(), args.begin(), args.end());
  RunOptions options;
  options.working_directory = directory;
  // An inherited WINEPATH could let a program find DLLs that its package lacks; WINEDEBUG=-all
  // keeps Wine's own messages out of `err`.
  options.env["WINEPATH"] = "";
  options.env["WINEDEBUG"] = "-all";
  RunResult result = run_program(wine_, command, options);
  result.out = unix_line_ends(std::move(result.out));
  result.err = unix_line_ends(std::move(result.err));
  return result;
}

std::filesystem::path WineRunner::unix_path(const std::string& windows_path) const {
  const RunResult converted = run("winepath.exe", {"-u", windows_path}, "/");
  std::string path = converted.out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  // A failed conversion gives an empty path, whatever was printed.
  return converted.status == 0 ? std::filesystem::path(path) : std::filesystem::path();
}

std::vector<UninstallEntry> uninstall_entries(const WineRunner& wine, const std::string& name,
                                              const std::string& directory) {
  const RunResult listing = wine.run("reg", {"query", UNINSTALL_KEY, "/s"}, directory);
  std::vector<UninstallEntry> all;
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    // The query says HKLM, but the listing spells the root out as HKEY_LOCAL_MACHINE.
    if (line.rfind("HKEY_", 0) == 0) {
      all.push_back(UninstallEntry{line, "", "", ""});
      continue;
    }
    // Value lines before the first key have no entry to go to.
    if (all.empty()) continue;
    UninstallEntry& entry = all.back();
    const std::pair<const char*, std::string*> fields[] = {
        {"DisplayName", &entry.display_name},
        {"DisplayVersion", &entry.display_version},
        {"UninstallString", &entry.uninstall_string}};
    for (const auto& [field, value] : fields) registry_value(line, field, *value);
  }
  std::vector<UninstallEntry> named;
  for (const UninstallEntry& entry : all) {
    if (entry.display_name == name) named.push_back(entry);
  }
  return named;
}

}  // namespace qdm_test
