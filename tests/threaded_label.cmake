# Run by ctest after the end-to-end tests were discovered (it is one of the
# test directory's TEST_INCLUDE_FILES, after those of the discovery): adds the
# label "threaded" to the tests that QDM_THREADED_E2E_TESTS names, and a test
# that fails while a pattern matches none of them.
set(unmatched)
foreach(pattern IN LISTS QDM_THREADED_E2E_TESTS)
  set(matched FALSE)
  foreach(test IN LISTS qdm_e2e_tests_TESTS)
    if(test MATCHES "^${pattern}$")
      set_tests_properties("${test}" PROPERTIES LABELS "e2e;threaded")
      set(matched TRUE)
    endif()
  endforeach()
  if(NOT matched)
    list(APPEND unmatched "${pattern}")
  endif()
endforeach()
if(unmatched)
  string(REPLACE ";" ", " unmatched "${unmatched}")
  set(verdict "No end-to-end test matches ${unmatched}")
else()
  set(verdict "Every pattern matches a test")
endif()
add_test(ThreadedLabel.EveryPatternMatchesATest "${QDM_CMAKE_COMMAND}" -E echo "${verdict}")
set_tests_properties(ThreadedLabel.EveryPatternMatchesATest PROPERTIES
  LABELS threaded FAIL_REGULAR_EXPRESSION "No end-to-end test matches")
