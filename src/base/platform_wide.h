// UTF-8, the program's text inside, and UTF-16, the text of the Windows
// calls that take names, arguments and environment values.
#pragma once

#if defined(_WIN32)
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Nothing for bytes that are no UTF-8 (a stray byte, an encoded surrogate,
// an overlong form): a name must never turn into another one.
std::optional<std::wstring> to_wide(std::string_view utf8);
// Nothing for text holding a lone surrogate, which has no UTF-8 form.
std::optional<std::string> from_wide(std::wstring_view utf16);
// For text shown to a person: what is no UTF-8 shows as U+FFFD.
std::wstring to_wide_for_display(std::string_view utf8);
// A command-line argument as UTF-8. A lone surrogate, which Windows lets a
// name hold, becomes the three bytes UTF-8 would give it if it allowed one:
// no UTF-8 text, so every file call refuses the name instead of finding another.
std::string argument_from_wide(std::wstring_view utf16);

}  // namespace platform
#endif
