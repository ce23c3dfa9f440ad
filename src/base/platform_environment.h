// The values of environment variables, as UTF-8.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Nothing when the variable is not set. On Windows the value comes from the
// system's UTF-16 copy of the environment: the C runtime's getenv gives it in
// the ANSI code page, which holds few of the names a path may have. A name or
// value with no UTF-8 form counts as not set there.
std::optional<std::string> environment_value(const char* name);

}  // namespace platform
