// How the end-to-end tests name files to a Windows program under Wine: drive
// Z: is "/", and the share \\qdm-test\root leads to "/" as well.
#pragma once

#include <string>

namespace qdm_test {

// "/a/b" as "\a\b".
std::string backslashed(std::string text);

// Wine reaches the share \\HOST\SHARE through the link dosdevices/unc/HOST/SHARE
// of its prefix; the tests' share leads to "/".
inline constexpr const char* SHARE = "\\\\qdm-test\\root";

// Puts the share's link in place, once per test program.
void make_test_share();

}  // namespace qdm_test
