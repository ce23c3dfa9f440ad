// Whether a stream is a terminal, for output meant only for a person, and
// writing text to a Windows console.
#pragma once

#include <cstdio>
#include <string_view>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
inline bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
#else
inline bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
#endif

// Writes the UTF-8 `text` to `stream` when it is a Windows console, in the
// console's own characters, after what the stream holds; false (and nothing
// written) when it is no console, which then takes the bytes themselves: a
// file or a pipe gets UTF-8. `written` says whether the console took it all.
bool write_to_console(std::FILE* stream, std::string_view text, bool& written);

}  // namespace platform
