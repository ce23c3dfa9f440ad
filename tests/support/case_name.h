// Names for the cases of parameterised tests, made from the cases' own data.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qdm_test {

// `parts` joined by '_', with letters and digits kept and every run of other
// bytes turned into one '_'; at most 60 characters; "empty" when nothing is left.
// Test names may hold nothing else.
std::string case_name(std::initializer_list<std::string_view> parts);
// The same with the case's place in its table added, for tables whose data
// alone may give two cases the same name.
std::string case_name(size_t index, std::initializer_list<std::string_view> parts);

}  // namespace qdm_test
