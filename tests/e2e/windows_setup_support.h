// What the tests of the Windows packages share: running Windows programs
// under Wine by their Windows paths, with no DLL folder but Wine's own, and
// reading what Windows Installer registered.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qdm_test {

// The folder the installer and the README's instructions use.
inline const std::string WINDOWS_INSTALL_FOLDER = "C:\\Program Files\\quorvia-data-manager";

class WineRunner {
 public:
  WineRunner();
  bool found() const { return !wine_.empty(); }
  // Runs `program` (a Windows or Unix path) with `args` in `directory`; the
  // output's line ends are Unix ones.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& directory) const;
  // The Unix path of a Windows path of the Wine prefix.
  std::filesystem::path unix_path(const std::string& windows_path) const;

 private:
  std::string wine_;
};

// An entry under Apps and Features (the Uninstall key of the registry).
struct UninstallEntry {
  std::string key;
  std::string display_name;
  std::string display_version;
  std::string uninstall_string;
};

// The entries whose display name is `name`.
std::vector<UninstallEntry> uninstall_entries(const WineRunner& wine, const std::string& name,
                                              const std::string& directory);

}  // namespace qdm_test
