/*
 * Expands a path whose last name is a pattern into the regular files it matches, by listing the
 * directory and testing each name in turn.
 */
#include "base/wildcards.h"

#include <algorithm>
#include <cctype>

#include "base/files.h"
#include "base/platform_dir.h"

namespace {

bool same_byte(char a, char b, bool ignore_case) {
  if (!ignore_case) return a == b;
  // tolower is undefined for negative values, which a plain char may hold, hence the casts.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

bool path_has_wildcards(const std::string& path) {
  // Wildcards in the directory part do not count, as only the last name is expanded.
  const std::string name = path_base_name(path.c_str());
  return name.find_first_of("*?") != std::string::npos;
}

// Greedy matching with one step back to the last "*": linear in practice and
// never recursive.
bool wildcard_matches(const std::string& pattern, const std::string& name, bool ignore_case) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string::npos;
  size_t star_match = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_match = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || same_byte(pattern[p], name[n], ignore_case))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // On a mismatch the last "*" takes one more byte and matching resumes behind it: "*ab" on
      // "aab" fails at the second "a", retries from there and matches.
      p = star + 1;
      n = ++star_match;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::vector<std::string>> files_matching(const std::string& path) {
  const char* base = path_base_name(path.c_str());
  // Keeps whatever precedes the last name, separator included, so that joining is plain
  // concatenation.
  const std::string directory(path.c_str(), static_cast<size_t>(base - path.c_str()));
  const std::string pattern = base;
  std::vector<std::string> names;
  if (!platform::directory_names(directory.empty() ? "." : directory, names)) return std::nullopt;
  std::vector<std::string> matches;
  for (const std::string& name : names) {
    if (!wildcard_matches(pattern, name, platform::NAMES_IGNORE_CASE)) continue;
    const std::string file = directory + name;
    if (file_is_regular(file.c_str())) matches.push_back(name);
  }
  std::sort(matches.begin(), matches.end());
  for (std::string& name : matches) name = directory + name;
  return matches;
}
