/*
 * Turns text into a test name of ASCII letters, digits and underscores; the indexed overload adds
 * its number after the length limit is applied.
 */
#include "case_name.h"

namespace qdm_test {

namespace {

constexpr size_t MAX_CASE_NAME = 60;

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string case_name(std::initializer_list<std::string_view> parts) {
  std::string name;
  // Remembers a separator until another kept character follows, so before any cut no '_' ends the
  // name: {"--a", "b!"} gives "a_b".
  bool gap = false;
  for (const std::string_view part : parts) {
    for (const char c : part) {
      if (!is_name_character(c)) {
        gap = true;
        continue;
      }
      if (gap && !name.empty()) name += '_';
      gap = false;
      name += c;
    }
    gap = true;
  }
  if (name.size() > MAX_CASE_NAME) name.resize(MAX_CASE_NAME);
  return name.empty() ? "empty" : name;
}

std::string case_name(size_t index, std::initializer_list<std::string_view> parts) {
  return case_name(parts) + "_" + std::to_string(index);
}

}  // namespace qdm_test
