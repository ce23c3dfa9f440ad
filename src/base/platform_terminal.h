// Whether a stream is a terminal, for output meant only for a person.
#pragma once

#include <cstdio>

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

}  // namespace platform
