// QDM_PRINTF(format_index, first_argument): the compiler checks the calls of a
// printf-style function against its format, as the C library it formats with
// reads it.
#pragma once

#if defined(__MINGW32__)
// GCC checks "printf" formats there against the old system runtime, which
// lacks %zu; the C++ library formats with mingw-w64's own C99 printf instead.
#define QDM_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define QDM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QDM_PRINTF(fmt_index, first_arg)
#endif
