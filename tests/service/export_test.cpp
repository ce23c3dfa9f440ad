#include "service/export.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportResponseCode, SixAndSevenCharacterPrefixesDecideWhatCountsAsHttp) {
  struct Case {
    const char* url;
    long code;
    bool accepted;
  };
  const Case cases[] = {
      {"http://h/x", 200, true},   {"http://h/x", 204, false}, {"https://h/x", 200, true},
      {"https://h/x", 404, false}, {"file:///tmp/x", 0, true}, {"file:///tmp/x", 200, false},
      {"http:/x", 200, true},   // six characters "http:/" are enough
      {"https:/x", 200, true},  // seven characters "https:/" are enough
      {"HTTP://h/x", 0, true},  // the comparison is case-sensitive
      {"ftp://h/x", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_code_is_accepted(c.url, c.code), c.accepted) << c.url << " " << c.code;
  }
}

}  // namespace
