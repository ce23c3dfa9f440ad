/*
 * Checks the tables that describe import types, first each type table by itself and then against
 * the CSV categories and the help text. The mapping cases look up single names, the family check
 * walks whole tables, and the last test turns all three sources into sets of names and compares
 * those. Known differences are written out in TypeVocabulary, so a type added to one table alone
 * fails a test until the other tables or that list follow.
 */
#include "commands/type_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include "cli/run_settings.h"
#include "cli/tables.h"
#include "convert/csv_to_xml.h"
#include "support/case_name.h"

namespace {

struct MappingCase {
  const ImportTypeRow* table;
  const char* type_name;
  const char* expected;  // nullptr: no row
};
// Both spellings of courses without historization give the same type. A suffix in the wrong case
// has no row, and neither has a name that belongs to the other command's table. A "-csv" name maps
// to an XML type, as "dynlists-csv" shows.
const MappingCase MAPPING_CASES[] = {
    {EMPLOYEE_TYPE_TABLE, "staffing-without-historization-csv", "StaffingWithoutHistorizationXML"},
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

class TypeTableMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(TypeTableMapping, TypeNamesMapExactlyAndCaseSensitively) {
  const MappingCase& c = GetParam();
  const char* found = import_type_for(c.table, c.type_name);
  if (c.expected == nullptr) {
    EXPECT_EQ(found, nullptr) << c.type_name;
  } else {
    // ASSERT leaves the test here, so the comparison below never sees a null.
    ASSERT_NE(found, nullptr) << c.type_name;
    EXPECT_STREQ(found, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypeTableMapping, testing::ValuesIn(MAPPING_CASES), [](const auto& info) {
      const bool employee = info.param.table == EMPLOYEE_TYPE_TABLE;
      return qdm_test::case_name({employee ? "employee" : "recruiting", info.param.type_name});
    });

// Every family exists with all three suffixes, each name once, and the
// "-csv" and "-xml" rows of a family agree.
void expect_complete_families(const ImportTypeRow* table) {
  std::set<std::string> names;
  // A row with a null name ends the table.
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    // insert reports false for a name that is already in the set, which is how a duplicate row
    // shows up.
    EXPECT_TRUE(names.insert(row->type_name).second) << row->type_name;
  }
  for (const std::string& name : names) {
    // Cutting at the last hyphen keeps the hyphens inside a family name:
    // "persons-cv-languageskill-excel" gives "persons-cv-languageskill".
    const std::string stem = name.substr(0, name.rfind('-'));
    for (const char* suffix : {"-csv", "-excel", "-xml"}) {
      EXPECT_TRUE(names.count(stem + suffix)) << stem + suffix;
    }
    // The "-excel" row is left out of this comparison because it has a type of its own, such as
    // "UsersExcel" for "users-excel".
    EXPECT_STREQ(import_type_for(table, (stem + "-csv").c_str()),
                 import_type_for(table, (stem + "-xml").c_str()));
  }
}

TEST(TypeTables, FamiliesAreCompleteAndConsistent) {
  expect_complete_families(EMPLOYEE_TYPE_TABLE);
  expect_complete_families(RECRUITING_TYPE_TABLE);
}

// What is known about an import type sits in three tables: the command's type
// table, the CSV category table and the type list of the command's help. They
// are kept apart on purpose; this checks them against each other.
using Names = std::set<std::string>;

Names type_table_names(const ImportTypeRow* table) {
  Names names;
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    names.insert(row->type_name);
  }
  return names;
}

Names csv_category_names(const std::string& category_word) {
  Names names;
  // This table has a row count and no closing null row. Both commands share it, so the category
  // word selects the rows, and a duplicate counts only within one category.
  for (size_t i = 0; i < CSV_CATEGORY_TABLE_SIZE; ++i) {
    const CsvCategory& row = CSV_CATEGORY_TABLE[i];
    if (row.category_word == category_word) {
      EXPECT_TRUE(names.insert(row.type_name).second) << row.type_name;
    }
  }
  return names;
}

// The names the command's help lists after "Valid types are:", up to the blank line.
Names help_type_names(const char* command_name) {
  const CommandSpec* command = COMMAND_TABLE;
  while (command->name != nullptr && std::strcmp(command->name, command_name) != 0) ++command;
  // ASSERT cannot be used in a function that returns a value, so this only records the failure,
  // and the next line leaves before the help of the closing row is read.
  EXPECT_NE(command->name, nullptr) << command_name;
  if (command->name == nullptr) return {};
  std::istringstream help(command->long_help);
  std::string line;
  // Skips up to and including the heading. If the heading is missing or reworded, the stream runs
  // out, no names are read, and the check for an empty set at the end fails.
  while (std::getline(help, line) && line != "  The type of the file. Valid types are:") {
  }
  Names names;
  while (std::getline(help, line) && !line.empty()) {
    // A backward search from position 0 can match only at the start of the line, so this tests for
    // the four-space indent that substr(4) then removes.
    EXPECT_EQ(line.rfind("    ", 0), 0u) << line;
    EXPECT_TRUE(names.insert(line.substr(4)).second) << line;
  }
  EXPECT_FALSE(names.empty()) << command_name;
  return names;
}

// Works in one direction: what is in removed but not in names goes unseen, so a full comparison
// needs a second call with the sides swapped.
Names without(const Names& names, const Names& removed) {
  Names rest;
  for (const std::string& name : names) {
    if (!removed.count(name)) rest.insert(name);
  }
  return rest;
}

// Joins each stem with each suffix, so six stems and three suffixes give 18 names.
Names with_suffixes(std::initializer_list<const char*> stems,
                    std::initializer_list<const char*> suffixes) {
  Names names;
  for (const char* stem : stems) {
    for (const char* suffix : suffixes) names.insert(std::string(stem) + suffix);
  }
  return names;
}

Names excel_names(const Names& names) {
  Names excel;
  for (const std::string& name : names) {
    if (name.ends_with("-excel")) excel.insert(name);
  }
  return excel;
}

struct TypeVocabulary {
  const char* command_name;
  const char* category_word;
  const ImportTypeRow* table;
  // Accepted names that the help does not list: the second spelling of a family.
  Names unlisted;
  // Accepted "-csv" and "-xml" names without a CSV category; every "-excel"
  // name has none as well.
  Names without_csv_category;
};

// Reports the names on either side only, which long sets would hide.
void expect_same_names(const Names& actual, const Names& expected, const char* what) {
  EXPECT_EQ(without(actual, expected), Names{}) << what << ": unexpected";
  EXPECT_EQ(without(expected, actual), Names{}) << what << ": missing";
}

void expect_tables_agree(const TypeVocabulary& vocabulary) {
  SCOPED_TRACE(vocabulary.command_name);
  const Names known = type_table_names(vocabulary.table);
  const Names listed = help_type_names(vocabulary.command_name);
  const Names with_csv = csv_category_names(vocabulary.category_word);
  // The help and the CSV categories may hold only accepted names. What is accepted beyond them
  // must match the exceptions exactly, so an exception that no longer applies fails too.
  EXPECT_EQ(without(listed, known), Names{}) << "listed in the help but not accepted";
  EXPECT_EQ(without(with_csv, known), Names{}) << "CSV category for a name not accepted";
  expect_same_names(without(known, listed), vocabulary.unlisted, "accepted but not listed");
  Names csv_less = vocabulary.without_csv_category;
  // The "-excel" names come from the type table itself, so the exception lists need to hold only
  // "-csv" and "-xml" names.
  csv_less.merge(excel_names(known));
  expect_same_names(without(known, with_csv), csv_less, "accepted without a CSV category");
}

TEST(TypeTables, TypeTableCsvCategoriesAndHelpListAgree) {
  // "courses-withouthistorization" is in the second list alone: the help shows that spelling, but
  // it has no CSV category. That makes 18 unlisted names, and 14 without a category besides the
  // "-excel" ones.
  const TypeVocabulary employee{
      "import:employee",
      "employee",
      EMPLOYEE_TYPE_TABLE,
      with_suffixes({"courses-without-historization", "dynlists-without-historization",
                     "persons-cv-continuingeducation", "persons-cv-furthereducation",
                     "persons-cv-languageskill", "staffing-without-historization"},
                    {"-csv", "-excel", "-xml"}),
      with_suffixes({"courses-withouthistorization", "courses-without-historization",
                     "dynlists-without-historization", "persons-cv-continuingeducation",
                     "persons-cv-furthereducation", "persons-cv-languageskill",
                     "staffing-without-historization"},
                    {"-csv", "-xml"}),
  };
  // Here a single family fills both lists, as it is neither shown in the help nor given a CSV
  // category.
  const TypeVocabulary recruiting{
      "import:recruiting",
      "recruiting",
      RECRUITING_TYPE_TABLE,
      with_suffixes({"users-withouthistorization"}, {"-csv", "-excel", "-xml"}),
      with_suffixes({"users-withouthistorization"}, {"-csv", "-xml"}),
  };
  expect_tables_agree(employee);
  expect_tables_agree(recruiting);
  // A row with another category word would be selected by neither call above and so go unchecked.
  for (size_t i = 0; i < CSV_CATEGORY_TABLE_SIZE; ++i) {
    const std::string word = CSV_CATEGORY_TABLE[i].category_word;
    EXPECT_TRUE(word == "employee" || word == "recruiting") << word;
  }
}

}  // namespace
