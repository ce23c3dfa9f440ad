#include "commands/type_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TypeTables, MapTypeNamesExactlyAndCaseSensitively) {
  struct Case {
    const ImportTypeRow* table;
    const char* type_name;
    const char* expected;
  };
  const Case cases[] = {
      {EMPLOYEE_TYPE_TABLE, "staffing-without-historization-csv",
       "StaffingWithoutHistorizationXML"},
      {EMPLOYEE_TYPE_TABLE, "course-extern-xml", "CourseExternXml"},
      {EMPLOYEE_TYPE_TABLE, "courses-withouthistorization-xml", "CoursesWithoutHistorizationXml"},
      {EMPLOYEE_TYPE_TABLE, "courses-without-historization-xml", "CoursesWithoutHistorizationXml"},
      {EMPLOYEE_TYPE_TABLE, "persons-cv-languageskill-excel", "PersonsCVLanguageSkillExcel"},
      {EMPLOYEE_TYPE_TABLE, "dynlists-csv", "DynlistsXML"},
      {EMPLOYEE_TYPE_TABLE, "courses-CSV", nullptr},
      {EMPLOYEE_TYPE_TABLE, "users-csv", nullptr},
      {RECRUITING_TYPE_TABLE, "users-excel", "UsersExcel"},
      {RECRUITING_TYPE_TABLE, "users-withouthistorization-xml", "UsersWithoutHistorizationXML"},
      {RECRUITING_TYPE_TABLE, "staffing-csv", nullptr},
  };
  for (const Case& c : cases) {
    const char* found = import_type_for(c.table, c.type_name);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.type_name;
    } else {
      ASSERT_NE(found, nullptr) << c.type_name;
      EXPECT_STREQ(found, c.expected);
    }
  }
}

// Every family exists with all three suffixes, each name once, and the
// "-csv" and "-xml" rows of a family agree.
void expect_complete_families(const ImportTypeRow* table) {
  std::set<std::string> names;
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    EXPECT_TRUE(names.insert(row->type_name).second) << row->type_name;
  }
  for (const std::string& name : names) {
    const std::string stem = name.substr(0, name.rfind('-'));
    for (const char* suffix : {"-csv", "-excel", "-xml"}) {
      EXPECT_TRUE(names.count(stem + suffix)) << stem + suffix;
    }
    EXPECT_STREQ(import_type_for(table, (stem + "-csv").c_str()),
                 import_type_for(table, (stem + "-xml").c_str()));
  }
}

TEST(TypeTables, FamiliesAreCompleteAndConsistent) {
  expect_complete_families(EMPLOYEE_TYPE_TABLE);
  expect_complete_families(RECRUITING_TYPE_TABLE);
}

}  // namespace
