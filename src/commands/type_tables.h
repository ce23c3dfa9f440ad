// The type tables of the import commands: the user's type name and the
// service's import type.
#pragma once

struct ImportTypeRow {
  const char* type_name;    // ends in "-csv", "-excel" or "-xml"
  const char* import_type;  // sent as ImportType
};

// Each ends with a row of nullptr.
extern const ImportTypeRow EMPLOYEE_TYPE_TABLE[];
extern const ImportTypeRow RECRUITING_TYPE_TABLE[];

// Exact, case-sensitive lookup; nullptr when the table has no such name.
const char* import_type_for(const ImportTypeRow* table, const char* type_name);
