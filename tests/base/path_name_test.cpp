/*
 * Checks that path_base_name returns the part after the last separator and that path_join puts the
 * separator between two parts. The cases depend on the platform and are chosen when compiling.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/platform_path.h"

namespace {

struct BaseNameCase {
  const char* path;
  const char* name;
};

// Windows takes '/' as a separator too, and "C:" starts a path on a drive.
#if defined(_WIN32)
constexpr BaseNameCase BASE_NAME_CASES[] = {
    {"C:\\in\\staff.csv", "staff.csv"},
    {"C:/in/staff.csv", "staff.csv"},
    {"C:\\in/sub\\staff.csv", "staff.csv"},
    {"C:staff.csv", "staff.csv"},
    {".\\staff.csv", "staff.csv"},
    {"..\\in\\staff.csv", "staff.csv"},
    {"\\\\host\\share\\staff.csv", "staff.csv"},
    {"in\\", ""},
    {"staff.csv", "staff.csv"},
    {"C:", ""},
};
#else
// Here a backslash and a drive letter are ordinary characters of a name, so the last two cases
// come back whole.
constexpr BaseNameCase BASE_NAME_CASES[] = {
    {"/in/staff.csv", "staff.csv"}, {"in/sub/staff.csv", "staff.csv"},
    {"./staff.csv", "staff.csv"},   {"in/", ""},
    {"staff.csv", "staff.csv"},     {"in\\staff.csv", "in\\staff.csv"},
    {"C:staff.csv", "C:staff.csv"},
};
#endif

TEST(PathBaseName, IsTheTextAfterTheLastSeparatorOfThePlatform) {
  for (const BaseNameCase& entry : BASE_NAME_CASES) {
    const char* name = path_base_name(entry.path);
    EXPECT_STREQ(name, entry.name) << entry.path;
    // A view into the path, not a copy.
    const std::string path = entry.path;
    // The name must point into entry.path: "/in/staff.csv" has 13 characters and the name 9, so it
    // starts at offset 4. For "in/" it points at the closing zero byte.
    EXPECT_EQ(name, entry.path + path.size() - std::string(entry.name).size()) << entry.path;
  }
}

TEST(PathJoin, PutsThePlatformSeparatorBetween) {
  EXPECT_EQ(path_join("dir", "in.csv"), std::string("dir") + PATH_SEPARATOR + "in.csv");
}

}  // namespace
