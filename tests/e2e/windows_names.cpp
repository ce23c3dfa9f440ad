#include "e2e/windows_names.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qdm_test {

namespace fs = std::filesystem;

std::string backslashed(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Every test program of a parallel run makes the link: each puts its own in
// place in one rename, so that the link is never missing for another.
void make_test_share() {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  const fs::path wine_prefix = prefix ? fs::path(prefix) : fs::path(home ? home : "/") / ".wine";
  const fs::path host = wine_prefix / "dosdevices" / "unc" / "qdm-test";
  fs::create_directories(host);
  const fs::path link = host / "root";
  if (fs::is_symlink(link) && fs::read_symlink(link) == "/") return;
  const fs::path own = host / ("root." + std::to_string(::getpid()));
  std::error_code ignored;
  fs::remove(own, ignored);
  fs::create_directory_symlink("/", own);
  fs::rename(own, link);
}

}  // namespace qdm_test
