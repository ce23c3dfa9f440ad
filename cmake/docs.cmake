# The manual pages and the bash completion. qdm_gen_docs (src/tools/gen_docs.cpp)
# writes their option, command and type lists from the program's own tables
# into the hand-written templates of docs/, so they cannot drift from the
# program; the payload tool's page takes its command list from the tool's help
# page. The generator runs on the build machine, so a cross build has neither.
include(GNUInstallDirs)

set(QDM_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(QDM_MAN_PAGES ${QDM_MAN_DIR}/quorvia-data-manager.1 ${QDM_MAN_DIR}/quorvia-payload.1)
set(QDM_COMPLETION ${CMAKE_BINARY_DIR}/completion/quorvia-data-manager)

if(NOT CMAKE_CROSSCOMPILING)
  add_executable(qdm_gen_docs src/tools/gen_docs.cpp)
  target_link_libraries(qdm_gen_docs PRIVATE qdm)

  set(man_template ${CMAKE_SOURCE_DIR}/docs/man/quorvia-data-manager.1.in)
  add_custom_command(OUTPUT ${QDM_MAN_DIR}/quorvia-data-manager.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDM_MAN_DIR}
    COMMAND qdm_gen_docs man ${man_template} ${QDM_MAN_DIR}/quorvia-data-manager.1
    DEPENDS qdm_gen_docs ${man_template}
    COMMENT "Writing the manual page quorvia-data-manager(1)" VERBATIM)

  set(payload_template ${CMAKE_SOURCE_DIR}/docs/man/quorvia-payload.1.in)
  set(payload_help ${QDM_MAN_DIR}/quorvia-payload.help)
  add_custom_command(OUTPUT ${QDM_MAN_DIR}/quorvia-payload.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDM_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quorvia-payload> -DARGUMENTS=help
      -DOUTPUT=${payload_help} -P ${CMAKE_SOURCE_DIR}/cmake/output_to_file.cmake
    COMMAND qdm_gen_docs payload-man ${payload_template} ${payload_help}
      ${QDM_MAN_DIR}/quorvia-payload.1
    DEPENDS qdm_gen_docs quorvia-payload ${payload_template}
    COMMENT "Writing the manual page quorvia-payload(1)" VERBATIM)

  set(completion_template ${CMAKE_SOURCE_DIR}/docs/completion/quorvia-data-manager.bash.in)
  add_custom_command(OUTPUT ${QDM_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion
    COMMAND qdm_gen_docs completion ${completion_template} ${QDM_COMPLETION}
    DEPENDS qdm_gen_docs ${completion_template}
    COMMENT "Writing the bash completion of quorvia-data-manager" VERBATIM)

  add_custom_target(qdm_docs ALL DEPENDS ${QDM_MAN_PAGES} ${QDM_COMPLETION})

  install(FILES ${QDM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${QDM_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
