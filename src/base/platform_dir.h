// The names in a directory, whose calls differ between POSIX and Windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <optional>

#include "base/platform_path.h"
#include "base/platform_wide.h"
#include "base/platform_windows.h"
#else
#include <dirent.h>
#endif

namespace platform {

#if defined(_WIN32)
// Windows compares file names without regard to letter case.
inline constexpr bool NAMES_IGNORE_CASE = true;

namespace detail {
struct FindCloser {
  void operator()(HANDLE handle) const { FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;
// The search for `pattern` with its first entry; empty when nothing was found.
inline FindHandle first_entry(const std::string& pattern, WIN32_FIND_DATAW& entry) {
  const std::optional<std::wstring> wide = system_path(pattern.c_str());
  if (!wide) return FindHandle(nullptr);
  HANDLE found = FindFirstFileW(wide->c_str(), &entry);
  return FindHandle(found == INVALID_HANDLE_VALUE ? nullptr : found);
}
}  // namespace detail

// The names of the entries of `directory` (UTF-8), "." and ".." aside;
// false when it cannot be listed.
inline bool directory_names(const std::string& directory, std::vector<std::string>& names) {
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAW entry{};
  const auto search = detail::first_entry(pattern, entry);
  if (!search) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // A name with a lone surrogate has no UTF-8 form and is left out: no
    // other name may stand in for it.
    const std::optional<std::string> name = from_wide(entry.cFileName);
    if (name && *name != "." && *name != "..") names.push_back(*name);
  } while (FindNextFileW(search.get(), &entry));
  return true;
}
#else
inline constexpr bool NAMES_IGNORE_CASE = false;

namespace detail {
struct DirCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
}  // namespace detail

inline bool directory_names(const std::string& directory, std::vector<std::string>& names) {
  const std::unique_ptr<DIR, detail::DirCloser> listing(
      ::opendir(directory.empty() ? "." : directory.c_str()));
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return true;
}
#endif

}  // namespace platform
