// <windows.h> for the Windows branches of the platform files, without the
// API's min and max macros, which would break std::min and std::max in every
// file that includes one of them, and without the API's rarely used parts.
#pragma once

#if !defined(_WIN32)
#error "base/platform_windows.h belongs in a Windows branch"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
