# The manual pages and the bash completion. qdm_gen_docs (src/tools/gen_docs.cpp)
# writes their option, command and type lists from the program's own tables
# into the hand-written templates of docs/, so they cannot drift from the
# program; the payload tool's page takes its command list from the tool's help
# page. The generator runs on the build machine: a cross build makes them only
# when it can run its programs there (CMAKE_CROSSCOMPILING_EMULATOR, Wine for a
# Windows build). A Windows build renders the pages as plain text for its
# package, where no man reader is.
include(GNUInstallDirs)

set(QDM_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(QDM_MAN_PAGES ${QDM_MAN_DIR}/quorvia-data-manager.1 ${QDM_MAN_DIR}/quorvia-payload.1)
set(QDM_COMPLETION ${CMAKE_BINARY_DIR}/completion/quorvia-data-manager)

# qdm_gzip(INPUT OUTPUT TARGET): OUTPUT is INPUT compressed, made by TARGET.
function(qdm_gzip input output target)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
      -P ${CMAKE_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${input} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The manual pages as plain text for Windows readers (ASCII, with CR LF line
# ends: groff's UTF-8 output has Unicode hyphens, which cmd's `type` shows as
# other characters), without hyphenation, so that no path or
# option is broken across lines, installed into the folder "manual".
function(qdm_render_manual_as_text)
  find_program(QDM_GROFF groff)
  if(NOT QDM_GROFF)
    message(STATUS "groff not found: the package holds no manual")
    return()
  endif()
  set(texts)
  foreach(page IN LISTS QDM_MAN_PAGES)
    get_filename_component(name ${page} NAME_WE)
    set(text ${QDM_MAN_DIR}/${name}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${QDM_GROFF};-man;-Tascii;-rHY=0;-P-c;-P-b;-P-u;${page}"
        -DOUTPUT=${text} -DWINDOWS_TEXT=ON -P ${CMAKE_SOURCE_DIR}/cmake/output_to_file.cmake
      DEPENDS ${page} COMMENT "Rendering ${name}(1) as text" VERBATIM)
    list(APPEND texts ${text})
  endforeach()
  add_custom_target(qdm_manual_text ALL DEPENDS ${texts})
  # As for the compressed pages: the pages are made once, by their own target.
  if(TARGET qdm_docs)
    add_dependencies(qdm_manual_text qdm_docs)
  endif()
  install(FILES ${texts} DESTINATION manual)
endfunction()

if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
  set(QDM_RUN_HERE ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_executable(qdm_gen_docs src/tools/gen_docs.cpp)
  target_link_libraries(qdm_gen_docs PRIVATE qdm)

  set(man_template ${CMAKE_SOURCE_DIR}/docs/man/quorvia-data-manager.1.in)
  add_custom_command(OUTPUT ${QDM_MAN_DIR}/quorvia-data-manager.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDM_MAN_DIR}
    COMMAND ${QDM_RUN_HERE} $<TARGET_FILE:qdm_gen_docs> man ${man_template} ${QDM_MAN_DIR}/quorvia-data-manager.1
    DEPENDS qdm_gen_docs ${man_template}
    COMMENT "Writing the manual page quorvia-data-manager(1)" VERBATIM)

  set(payload_template ${CMAKE_SOURCE_DIR}/docs/man/quorvia-payload.1.in)
  set(payload_help ${QDM_MAN_DIR}/quorvia-payload.help)
  add_custom_command(OUTPUT ${QDM_MAN_DIR}/quorvia-payload.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDM_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${QDM_RUN_HERE};$<TARGET_FILE:quorvia-payload>"
      -DARGUMENTS=help
      -DOUTPUT=${payload_help} -P ${CMAKE_SOURCE_DIR}/cmake/output_to_file.cmake
    COMMAND ${QDM_RUN_HERE} $<TARGET_FILE:qdm_gen_docs> payload-man ${payload_template} ${payload_help}
      ${QDM_MAN_DIR}/quorvia-payload.1
    DEPENDS qdm_gen_docs quorvia-payload ${payload_template}
    COMMENT "Writing the manual page quorvia-payload(1)" VERBATIM)

  set(completion_template ${CMAKE_SOURCE_DIR}/docs/completion/quorvia-data-manager.bash.in)
  add_custom_command(OUTPUT ${QDM_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion
    COMMAND ${QDM_RUN_HERE} $<TARGET_FILE:qdm_gen_docs> completion ${completion_template} ${QDM_COMPLETION}
    DEPENDS qdm_gen_docs ${completion_template}
    COMMENT "Writing the bash completion of quorvia-data-manager" VERBATIM)

  add_custom_target(qdm_docs ALL DEPENDS ${QDM_MAN_PAGES} ${QDM_COMPLETION})

  if(WIN32)
    qdm_render_manual_as_text()
  else()
    set(compressed)
    foreach(page IN LISTS QDM_MAN_PAGES)
      get_filename_component(name ${page} NAME_WE)
      qdm_gzip(${page} ${page}.gz qdm_man_${name}_gz)
      # The page's own rule would otherwise run a second time, at once, in
      # this target's build: two writers of one file, and the payload page's
      # help text read while the other truncates it.
      add_dependencies(qdm_man_${name}_gz qdm_docs)
      list(APPEND compressed ${page}.gz)
    endforeach()
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${QDM_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endif()
endif()
