/*
 * Converts between UTF-8 and UTF-16 on Windows, asking the system for the needed length first and
 * then filling a string of that size. The strict conversions give nothing for malformed text,
 * while the one for display replaces it. Arguments are converted in stretches between lone
 * surrogates, which are encoded by hand.
 */
#include "base/platform_wide.h"

#if defined(_WIN32)
#include <climits>

#include "base/platform_windows.h"

namespace platform {

namespace {

std::optional<std::wstring> converted_to_wide(std::string_view utf8, DWORD flags) {
  // The system call fails on a length of 0, so empty text is answered here and stays distinct from
  // a failure.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), needed) != needed) {
    return std::nullopt;
  }
  return wide;
}

bool is_high_surrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where the lone surrogate at or after `from` is, or the text's length.
size_t next_lone_surrogate(std::wstring_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    // A proper pair is stepped over whole, so that its low half is not taken for a lone one.
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      ++i;
    } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
      return i;
    }
  }
  return text.size();
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view utf8) {
  return converted_to_wide(utf8, MB_ERR_INVALID_CHARS);
}

std::wstring to_wide_for_display(std::string_view utf8) {
  // Without the strict flag malformed bytes are replaced; a conversion that still fails, as for
  // text longer than INT_MAX, shows as empty.
  return converted_to_wide(utf8, 0).value_or(std::wstring());
}

std::optional<std::string> from_wide(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string utf8(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, utf8.data(), needed,
                          nullptr, nullptr) != needed) {
    return std::nullopt;
  }
  return utf8;
}

std::string argument_from_wide(std::wstring_view utf16) {
  std::string utf8;
  size_t start = 0;
  while (start < utf16.size()) {
    const size_t lone = next_lone_surrogate(utf16, start);
    // The stretch before the lone surrogate holds only whole characters, so the strict conversion
    // does not refuse it for its content.
    utf8 += from_wide(utf16.substr(start, lone - start)).value_or(std::string());
    if (lone == utf16.size()) break;
    const unsigned unit = utf16[lone];
    // The unit's top 4, middle 6 and low 6 bits: 0xD800 becomes ED A0 80.
    utf8 += static_cast<char>(0xE0 | (unit >> 12));
    utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    start = lone + 1;
  }
  return utf8;
}

}  // namespace platform
#endif
