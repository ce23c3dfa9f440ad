/*
 * Looks up one environment variable and returns an owned copy, keeping an empty value apart from
 * an unset variable.
 */
#include "base/platform_environment.h"

#include <cstdlib>

#if defined(_WIN32)
#include "base/platform_wide.h"
#include "base/platform_windows.h"
#endif

namespace platform {

#if defined(_WIN32)
std::optional<std::string> environment_value(const char* name) {
  const std::optional<std::wstring> wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty value also gives length 0, so a stale error code must not pass for a missing
    // variable.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // A value that does not fit is announced with its size, terminator included.
    if (length < value.size()) {
      value.resize(length);
      return from_wide(value);
    }
    // For 100 characters the call reports 101; the next pass returns 100, which fits.
    value.resize(length);
  }
}
#else
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv may invalidate getenv's pointer.
  return std::string(value);
}
#endif

}  // namespace platform
