// The import kinds each command accepts, and the service's name for each.
#include "commands/type_tables.h"

#include <cstring>

// clang-format off
const ImportTypeRow EMPLOYEE_TYPE_TABLE[] = {
    {"course-extern-csv",                     "CourseExternXml"},
    {"course-extern-excel",                   "CourseExternExcel"},
    {"course-extern-xml",                     "CourseExternXml"},
    {"course-participation-csv",              "CourseParticipationXml"},
    {"course-participation-excel",            "CourseParticipationExcel"},
    {"course-participation-xml",              "CourseParticipationXml"},
    {"courses-csv",                           "CoursesXml"},
    {"courses-excel",                         "CoursesExcel"},
    {"courses-xml",                           "CoursesXml"},
    {"courses-withouthistorization-csv",      "CoursesWithoutHistorizationXml"},
    {"courses-withouthistorization-excel",    "CoursesWithoutHistorizationExcel"},
    {"courses-withouthistorization-xml",      "CoursesWithoutHistorizationXml"},
    {"courses-without-historization-csv",     "CoursesWithoutHistorizationXml"},
    {"courses-without-historization-excel",   "CoursesWithoutHistorizationExcel"},
    {"courses-without-historization-xml",     "CoursesWithoutHistorizationXml"},
    {"dynlists-csv",                          "DynlistsXML"},
    {"dynlists-excel",                        "DynlistsExcel"},
    {"dynlists-xml",                          "DynlistsXML"},
    {"dynlists-withouthistorization-csv",     "DynlistsWithoutHistorizationXML"},
    {"dynlists-withouthistorization-excel",   "DynlistsWithoutHistorizationExcel"},
    {"dynlists-withouthistorization-xml",     "DynlistsWithoutHistorizationXML"},
    {"dynlists-without-historization-csv",    "DynlistsWithoutHistorizationXML"},
    {"dynlists-without-historization-excel",  "DynlistsWithoutHistorizationExcel"},
    {"dynlists-without-historization-xml",    "DynlistsWithoutHistorizationXML"},
    {"externalpersons-csv",                   "ExternalPersonsXml"},
    {"externalpersons-excel",                 "ExternalPersonsExcel"},
    {"externalpersons-xml",                   "ExternalPersonsXml"},
    {"persons-cv-continuingeducation-csv",    "PersonsCVContinuingEducationXml"},
    {"persons-cv-continuingeducation-excel",  "PersonsCVContinuingEducationExcel"},
    {"persons-cv-continuingeducation-xml",    "PersonsCVContinuingEducationXml"},
    {"persons-cv-continuing-education-csv",   "PersonsCVContinuingEducationXml"},
    {"persons-cv-continuing-education-excel", "PersonsCVContinuingEducationExcel"},
    {"persons-cv-continuing-education-xml",   "PersonsCVContinuingEducationXml"},
    {"persons-cv-education-csv",              "PersonsCVEducationXml"},
    {"persons-cv-education-excel",            "PersonsCVEducationExcel"},
    {"persons-cv-education-xml",              "PersonsCVEducationXml"},
    {"persons-cv-experience-csv",             "PersonsCVExperienceXml"},
    {"persons-cv-experience-excel",           "PersonsCVExperienceExcel"},
    {"persons-cv-experience-xml",             "PersonsCVExperienceXml"},
    {"persons-cv-furthereducation-csv",       "PersonsCVFurtherEducationXml"},
    {"persons-cv-furthereducation-excel",     "PersonsCVFurtherEducationExcel"},
    {"persons-cv-furthereducation-xml",       "PersonsCVFurtherEducationXml"},
    {"persons-cv-further-education-csv",      "PersonsCVFurtherEducationXml"},
    {"persons-cv-further-education-excel",    "PersonsCVFurtherEducationExcel"},
    {"persons-cv-further-education-xml",      "PersonsCVFurtherEducationXml"},
    {"persons-cv-languageskill-csv",          "PersonsCVLanguageSkillXml"},
    {"persons-cv-languageskill-excel",        "PersonsCVLanguageSkillExcel"},
    {"persons-cv-languageskill-xml",          "PersonsCVLanguageSkillXml"},
    {"persons-cv-language-skill-csv",         "PersonsCVLanguageSkillXml"},
    {"persons-cv-language-skill-excel",       "PersonsCVLanguageSkillExcel"},
    {"persons-cv-language-skill-xml",         "PersonsCVLanguageSkillXml"},
    {"staffing-csv",                          "StaffingXML"},
    {"staffing-excel",                        "StaffingExcel"},
    {"staffing-xml",                          "StaffingXML"},
    {"staffing-withouthistorization-csv",     "StaffingWithoutHistorizationXML"},
    {"staffing-withouthistorization-excel",   "StaffingWithoutHistorizationExcel"},
    {"staffing-withouthistorization-xml",     "StaffingWithoutHistorizationXML"},
    {"staffing-without-historization-csv",    "StaffingWithoutHistorizationXML"},
    {"staffing-without-historization-excel",  "StaffingWithoutHistorizationExcel"},
    {"staffing-without-historization-xml",    "StaffingWithoutHistorizationXML"},
    {nullptr, nullptr},
};

// The csv and xml rows of a kind share one import type, because the pipeline sends a csv input
// under an ".xml" name: "users-csv" and "users-xml" both give "UsersXML", while "users-excel"
// keeps its own "UsersExcel". Both spellings, "withouthistorization" and "without-historization",
// need rows of their own since the lookup knows no aliases. The second column goes out as it
// stands here, so its letter case matters: this table writes "XML" where many employee rows write
// "Xml". The dynlists names appear in both tables without conflict, as each command searches just
// its own.
const ImportTypeRow RECRUITING_TYPE_TABLE[] = {
    {"application-excel",                     "ApplicationExcel"},
    {"application-csv",                       "ApplicationXML"},
    {"application-xml",                       "ApplicationXML"},
    {"dynlists-excel",                        "DynlistsExcel"},
    {"dynlists-csv",                          "DynlistsXML"},
    {"dynlists-xml",                          "DynlistsXML"},
    {"positions-excel",                       "PositionsExcel"},
    {"positions-csv",                         "PositionsXML"},
    {"positions-xml",                         "PositionsXML"},
    {"users-excel",                           "UsersExcel"},
    {"users-csv",                             "UsersXML"},
    {"users-xml",                             "UsersXML"},
    {"users-withouthistorization-excel",      "UsersWithoutHistorizationExcel"},
    {"users-withouthistorization-csv",        "UsersWithoutHistorizationXML"},
    {"users-withouthistorization-xml",        "UsersWithoutHistorizationXML"},
    {"users-without-historization-excel",     "UsersWithoutHistorizationExcel"},
    {"users-without-historization-csv",       "UsersWithoutHistorizationXML"},
    {"users-without-historization-xml",       "UsersWithoutHistorizationXML"},
    {nullptr, nullptr},
};
// clang-format on

const char* import_type_for(const ImportTypeRow* table, const char* type_name) {
  // The function gets a bare pointer and no row count, so the row of nullptr is what stops the
  // loop. Its name is tested before the body runs, which keeps strcmp from being handed a null
  // pointer. New rows belong above that last row: one placed below it would never be found, and a
  // table without it would be read past its end. For "users-xml" in the recruiting table, eleven
  // rows fail to match and the twelfth gives "UsersXML".
  for (const ImportTypeRow* row = table; row->type_name != nullptr; ++row) {
    // The whole name has to match, so "users" or "Users-csv" finds nothing, and "users-csv" cannot
    // be taken for "users-withouthistorization-csv". Rows can therefore stand in any order as long
    // as names stay unique within a table; with a duplicate, the upper row would win. The returned
    // pointer refers to a string literal, which lives as long as the program, so callers may keep
    // it without copying.
    if (std::strcmp(row->type_name, type_name) == 0) return row->import_type;
  }
  // Reached when the terminator row comes up without a match, also for an empty type name, as no
  // row has one. Callers must test for nullptr before using the result as text;
  // checked_import_type does so and ends the run with the usage status, quoting the name the user
  // typed.
  return nullptr;
}
