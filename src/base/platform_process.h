// The process id and the broken-down local and UTC times, whose calls differ
// between POSIX and Windows.
#pragma once

#include <ctime>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace platform {

#if defined(_WIN32)
inline long long process_id() { return _getpid(); }
inline bool local_time(std::time_t when, std::tm& out) { return localtime_s(&out, &when) == 0; }
inline bool utc_time(std::time_t when, std::tm& out) { return gmtime_s(&out, &when) == 0; }
#else
inline long long process_id() { return ::getpid(); }
inline bool local_time(std::time_t when, std::tm& out) {
  return ::localtime_r(&when, &out) != nullptr;
}
inline bool utc_time(std::time_t when, std::tm& out) { return ::gmtime_r(&when, &out) != nullptr; }
#endif

}  // namespace platform
