#include "base/wildcards.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
  bool matches_ignoring_case;
};
const MatchCase MATCH_CASES[] = {
    {"*.csv", "staff.csv", true, true},
    {"*.csv", "staff.csv.bak", false, false},
    {"*.csv", ".csv", true, true},
    {"*.csv", "staff.CSV", false, true},
    {"?.csv", "a.csv", true, true},
    {"?.csv", "ab.csv", false, false},
    {"?.csv", ".csv", false, false},
    {"staff-*-*.xml", "staff-2027-01.xml", true, true},
    {"staff-*-*.xml", "staff-2027.xml", false, false},
    // A star that first takes too little gives back what the rest needs.
    {"*a*b", "xaaxb", true, true},
    {"*a*b", "xaaxbc", false, false},
    {"**", "", true, true},
    {"*", "anything at all", true, true},
    {"a?c*", "abc", true, true},
    {"abc", "abc", true, true},
    {"abc", "abd", false, false},
    {"", "", true, true},
    {"", "a", false, false},
};

class WildcardMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(WildcardMatch, StarTakesAnyRunAndQuestionMarkOneByte) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(wildcard_matches(c.pattern, c.name, false), c.matches);
  EXPECT_EQ(wildcard_matches(c.pattern, c.name, true), c.matches_ignoring_case);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatch, testing::ValuesIn(MATCH_CASES), [](const auto& info) {
      return qdm_test::case_name(info.index, {info.param.pattern, info.param.name});
    });

TEST(Wildcards, OnlyTheLastNameIsAPattern) {
  EXPECT_TRUE(path_has_wildcards("inbox/*.csv"));
  EXPECT_TRUE(path_has_wildcards("in?ox.csv"));
  EXPECT_FALSE(path_has_wildcards("in*/staff.csv"));
  EXPECT_FALSE(path_has_wildcards("inbox/staff.csv"));
}

}  // namespace
