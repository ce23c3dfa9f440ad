# The tests built on Windows: the unit tests that need neither a POSIX peer
# nor POSIX process and file semantics. The end-to-end tests, the stand-in
# service, the fault shim and the benchmark sink are built on POSIX only: they
# run programs through posix_spawn, listen on POSIX sockets and preload a
# shared object.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/posix_only_unit_tests.txt QDM_POSIX_ONLY_UNIT_TESTS REGEX "^[^#]")
file(GLOB QDM_TEST_SUPPORT CONFIGURE_DEPENDS support/*.cpp)
foreach(test IN LISTS QDM_POSIX_ONLY_UNIT_TESTS)
  list(REMOVE_ITEM QDM_TEST_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/${test})
endforeach()
add_library(qdm_test_support STATIC ${QDM_TEST_SUPPORT})
target_include_directories(qdm_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The loopback listener of the tests that prove nothing reaches the network.
target_link_libraries(qdm_test_support PUBLIC qdm GTest::gtest ws2_32)

file(GLOB QDM_UNIT_TESTS CONFIGURE_DEPENDS
  cli/*.cpp base/*.cpp convert/*.cpp service/*.cpp commands/*.cpp tools/*.cpp)
foreach(test IN LISTS QDM_POSIX_ONLY_UNIT_TESTS)
  list(REMOVE_ITEM QDM_UNIT_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${test})
endforeach()
add_executable(qdm_unit_tests ${QDM_UNIT_TESTS})
target_link_libraries(qdm_unit_tests PRIVATE qdm qdm_payload_tool qdm_test_support GTest::gtest_main)
target_compile_definitions(qdm_unit_tests PRIVATE
  QDM_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
gtest_discover_tests(qdm_unit_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

# Writes the Credential Manager entries that the end-to-end tests of cred:NAME
# passwords read, beside the programs they test.
add_executable(qdm-test-credential windows/credential_store_tool.cpp)
if(MINGW)
  target_link_options(qdm-test-credential PRIVATE -municode)
endif()
set_target_properties(qdm-test-credential PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The version resource and the manifest of both programs, read from the files
# on the build machine.
foreach(program quorvia-data-manager quorvia-payload)
  add_test(NAME WindowsResources.${program}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_resources.sh $<TARGET_FILE:${program}>
      ${PROJECT_VERSION} "${QDM_DESCRIPTION_${program}}" $<IF:$<BOOL:${QDM_WINDOWS_MANIFEST}>,ON,OFF>)
  set_tests_properties(WindowsResources.${program} PROPERTIES LABELS unit)
endforeach()
