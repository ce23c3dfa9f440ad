// The program's name, version and build date, as the version page and the
// User-Agent show them. The version number comes from the build's project
// version only.
#pragma once

#include "base/version_number.h"

#define QDM_PROGRAM_NAME "quorvia-data-manager"
#define QDM_BUILD_DATE "20251213"

inline constexpr const char* PROGRAM_NAME = QDM_PROGRAM_NAME;
inline constexpr const char* PROGRAM_VERSION = QDM_VERSION;
inline constexpr const char* PROGRAM_BUILD_DATE = QDM_BUILD_DATE;
inline constexpr const char* PROGRAM_VERSION_SUFFIX = "";
