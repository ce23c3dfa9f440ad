// The character sets that the platform's iconv knows. GNU libiconv enumerates
// them itself; glibc's iconv has no such call, so there the list is gathered
// from glibc's converter configuration and its built-in sets.
#pragma once

#include <cstddef>

// Receives the names of one character set; it runs inside the iconv library's
// enumeration, so it must not throw.
using CharsetGroupSink = void (*)(const char* const* names, size_t count) noexcept;

// Calls `sink` once per character set with its names (main name first).
void platform_list_charsets(CharsetGroupSink sink);
