// The platform's path separators and the root prefix that precedes a path's
// first name.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

namespace platform {

#if defined(_WIN32)
// The path part of the file URL that names `path`: its absolute form with '/'
// between the names and before the drive ("/C:/jobs/map.xsl"), unescaped.
inline std::optional<std::string> file_url_path(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> full(_fullpath(nullptr, path, 0), &std::free);
  if (!full) return std::nullopt;
  std::string url_path = "/";
  url_path += full.get();
  for (char& c : url_path) {
    if (c == '\\') c = '/';
  }
  return url_path;
}
// Windows takes '/' wherever it takes '\'.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }
// "C:name" names a file in drive C's current folder, so the drive letter and
// its colon belong to no name.
inline size_t drive_prefix_length(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' ? 2 : 0;
}
#else
// A POSIX path already is a URL reference to a local file.
inline std::optional<std::string> file_url_path(const char*) { return std::nullopt; }
inline bool is_path_separator(char c) { return c == '/'; }
inline size_t drive_prefix_length(const char*) { return 0; }
#endif

}  // namespace platform
