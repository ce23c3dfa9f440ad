// The platform's path separators and the root prefix that precedes a path's
// first name.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#if defined(_WIN32)
#include "base/platform_wide.h"
#include "base/platform_windows.h"

inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

namespace platform {

#if defined(_WIN32)
namespace detail {
// The absolute form of `path`, as the system completes it: the current
// folder or drive added, "." and ".." resolved, '/' made '\\'.
inline std::optional<std::wstring> full_path(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return std::nullopt;
  full.resize(length);
  return full;
}
}  // namespace detail
// The name that the system's wide calls take for the UTF-8 `path`; nothing
// when it has no UTF-16 form. An absolute name is given in the "\\?\" form,
// which is not cut at 260 characters whatever the system's settings; the
// names of devices ("NUL", "\\.\pipe\...") stay as they are.
inline std::optional<std::wstring> system_path(const char* path) {
  std::optional<std::wstring> wide = to_wide(path);
  if (!wide || wide->empty() || wide->starts_with(L"\\\\?\\") || wide->starts_with(L"\\\\.\\")) {
    return wide;
  }
  const std::optional<std::wstring> full = detail::full_path(*wide);
  if (!full || full->starts_with(L"\\\\.\\")) return wide;
  if (full->starts_with(L"\\\\")) return L"\\\\?\\UNC" + full->substr(1);
  return L"\\\\?\\" + *full;
}
// The path part of the file URL that names `path`: its absolute form with '/'
// between the names and before the drive ("/C:/jobs/map.xsl"), unescaped.
inline std::optional<std::string> file_url_path(const char* path) {
  const std::optional<std::wstring> wide = to_wide(path);
  const std::optional<std::wstring> full = wide ? detail::full_path(*wide) : std::nullopt;
  const std::optional<std::string> text = full ? from_wide(*full) : std::nullopt;
  if (!text) return std::nullopt;
  std::string url_path = "/" + *text;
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
// A file's name as a Windows user writes it where a URL reference is read (a
// stylesheet's include or document()), as the unescaped URL it means: the
// path of a file URL ("/C:/jobs/other.xml") for a name with a drive, one
// rooted on the current drive or a share's; '/' for '\' in a relative one.
// Nothing for a text that already is a URL reference: no drive, no '\'.
inline std::optional<std::string> url_path_of_local_name(const char* name) {
  const bool has_drive = drive_prefix_length(name) != 0;
  if (!has_drive && std::strchr(name, '\\') == nullptr) return std::nullopt;
  if (has_drive || name[0] == '\\') return file_url_path(name);
  std::string relative = name;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return relative;
}
// The local name of the file URL with `host` and the unescaped `path`:
// "/C:/jobs/x.xml" is "C:/jobs/x.xml", a host (or a path that starts with
// more than one '/') names a share, and a path with no drive is rooted on the
// current drive.
inline std::optional<std::string> local_name_of_file_url(const char* host, const char* path) {
  if (path == nullptr) return std::nullopt;
  const bool local_host = host == nullptr || *host == '\0' || _stricmp(host, "localhost") == 0;
  if (!local_host) return std::string("//") + host + path;
  // "file://///server/share/x.xml" names the share by its path alone.
  const size_t slashes = std::strspn(path, "/");
  if (slashes >= 2) return std::string("//") + (path + slashes);
  if (slashes == 1 && drive_prefix_length(path + 1) != 0) return std::string(path + 1);
  return std::string(path);
}
#else
// A POSIX path already is the path of a URL reference to a local file.
inline std::optional<std::string> file_url_path(const char*) { return std::nullopt; }
inline std::optional<std::string> url_path_of_local_name(const char*) { return std::nullopt; }
// The local name of the file URL with `host` and the unescaped `path`; a
// URL with a host names no local file.
inline std::optional<std::string> local_name_of_file_url(const char* host, const char* path) {
  const bool local_host = host == nullptr || *host == '\0' || std::strcmp(host, "localhost") == 0;
  if (path == nullptr || !local_host) return std::nullopt;
  return std::string(path);
}
inline bool is_path_separator(char c) { return c == '/'; }
inline size_t drive_prefix_length(const char*) { return 0; }
#endif

}  // namespace platform
