// Whether a stream is a terminal, and how wide it is, for output meant only
// for a person, and writing text to a Windows console.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string_view>

#if defined(_WIN32)
#include <io.h>

#include "base/platform_windows.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
inline bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
// The width of the console window (not of its buffer, which may be wider).
inline std::optional<size_t> terminal_columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return static_cast<size_t>(columns);
}
#else
inline bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
inline std::optional<size_t> terminal_columns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<size_t>(size.ws_col);
}
#endif

// Writes the UTF-8 `text` to `stream` when it is a Windows console, in the
// console's own characters, after what the stream holds; false (and nothing
// written) when it is no console, which then takes the bytes themselves: a
// file or a pipe gets UTF-8. `written` says whether the console took it all.
bool write_to_console(std::FILE* stream, std::string_view text, bool& written);

}  // namespace platform
