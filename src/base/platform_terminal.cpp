/*
 * Puts UTF-8 text on a Windows console as UTF-16, in pieces; on other systems it declines every
 * stream.
 */
#include "base/platform_terminal.h"

#if defined(_WIN32)
#include <algorithm>
#include <string>

#include "base/platform_wide.h"
#include "base/platform_windows.h"
#endif

namespace platform {

#if defined(_WIN32)
namespace {

// Older consoles refuse a single write much larger than this.
constexpr size_t CONSOLE_PIECE = 8192;

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// A piece never ends between the two halves of a surrogate pair.
bool write_console_text(HANDLE console, const std::wstring& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t length = std::min(CONSOLE_PIECE, text.size() - start);
    // With more than 8192 units left and a high surrogate at the piece's last place, the piece
    // shrinks to 8191 and the pair opens the next one.
    if (start + length < text.size() && is_high_surrogate(text[start + length - 1])) --length;
    DWORD done = 0;
    // A success that took nothing counts as a failure, or the loop would never advance.
    if (!WriteConsoleW(console, text.data() + start, static_cast<DWORD>(length), &done, nullptr) ||
        done == 0) {
      return false;
    }
    start += done;
  }
  return true;
}

}  // namespace

bool write_to_console(std::FILE* stream, std::string_view text, bool& written) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  // The console write goes past the stream's buffer, so what the buffer holds must come out first.
  std::fflush(stream);
  written = write_console_text(handle, to_wide_for_display(text));
  return true;
}
#else
bool write_to_console(std::FILE*, std::string_view, bool&) { return false; }
#endif

}  // namespace platform
