# What `cmake --install` puts where (GNU layout), and the packages CPack makes
# of that install tree: a Debian package and a ZIP. Whatever else is installed
# (the man pages, the completion) is packaged the same way, with no rule here.
include(GNUInstallDirs)

# The program's build date (YYYYMMDD in src/base/version.h) as a changelog
# date: "Sat, 13 Dec 2025 00:00:00 +0000".
function(qdm_changelog_date result)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/base/version.h line REGEX "define QDM_BUILD_DATE")
  string(REGEX MATCH "\"([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])\"" ignored "${line}")
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  # Zeller's congruence, with January and February as months 13 and 14 of
  # the year before; 0 is Saturday.
  set(y ${year})
  set(m ${month})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  set(weekdays Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${result} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

install(TARGETS quorvia-data-manager quorvia-payload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The layer check's shared libraries are private to the programs: they go into
# a folder of their own, found relative to the installed programs.
if(QDM_LAYER_CHECK)
  set(QDM_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${PROJECT_NAME})
  install(TARGETS qdm_base qdm_convert qdm_service qdm LIBRARY DESTINATION ${QDM_PRIVATE_LIBDIR})
  file(RELATIVE_PATH QDM_BIN_TO_LIBDIR /${CMAKE_INSTALL_BINDIR} /${QDM_PRIVATE_LIBDIR})
  set_target_properties(quorvia-data-manager quorvia-payload PROPERTIES
    INSTALL_RPATH "$ORIGIN/${QDM_BIN_TO_LIBDIR}")
  # A run path serves only the direct needs of its own file: each layer finds
  # the layers below it beside itself.
  set_target_properties(qdm_base qdm_convert qdm_service qdm PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

set(QDM_PACKAGE_MAINTAINER "The quorvia-data-manager developers <qdm-maintainers@quorvia.com>"
  CACHE STRING "Maintainer named in the Debian package (\"Name <address>\")")

# The Debian layout carries the licence in its copyright file.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(DIRECTORY samples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The licence in Debian's machine-readable copyright format, made from LICENSE
# so that there is one copy of its text: a paragraph's lines are indented by a
# space and its empty lines are " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE QDM_LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" QDM_COPYRIGHT "${QDM_LICENSE_TEXT}")
set(QDM_COPYRIGHT "${CMAKE_MATCH_1}")
# The terms follow the copyright line and an empty line.
string(REGEX REPLACE "^Copyright[^\n]*\n\n" "" QDM_LICENSE_TEXT "${QDM_LICENSE_TEXT}")
string(STRIP "${QDM_LICENSE_TEXT}" QDM_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" QDM_LICENSE_TEXT "${QDM_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " QDM_LICENSE_TEXT " ${QDM_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/copyright.in ${CMAKE_BINARY_DIR}/generated/copyright @ONLY)
if(NOT WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/generated/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
  # A native package's changelog: one entry for the version being built,
  # dated with the build date, compressed as Debian's policy asks.
  qdm_changelog_date(QDM_CHANGELOG_DATE)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/generated/changelog
    @ONLY)
  qdm_gzip(${CMAKE_BINARY_DIR}/generated/changelog ${CMAKE_BINARY_DIR}/generated/changelog.gz
    qdm_changelog)
  install(FILES ${CMAKE_BINARY_DIR}/generated/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
  # strip leaves the compiler's .comment and .note sections, which nothing
  # reads at run time.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program quorvia-data-manager quorvia-payload)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      endforeach()
    endif()")
endif()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The quorvia-data-manager developers")
set(CPACK_PACKAGE_CONTACT "${QDM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client that imports and exports HR data files")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvia-data-manager pushes HR data files (CSV, Excel, XML, optionally with
a ZIP file of attachments) into the quorvia HR service and pulls exports out
of it, for operators and scheduled jobs. On the way it can convert character
sets, convert CSV to the service's XML import format and apply XSLT
stylesheets. quorvia-payload makes protected stylesheets and reads
internal-error reports.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
# The Windows programs are stripped when they are linked: stripping rewrites
# the file, which would break a signature made before packaging
# (scripts/sign-windows.sh).
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB ZIP)
else()
  set(CPACK_GENERATOR ZIP)
endif()

# The Windows ZIP holds one folder named as the one the installer makes, so
# that unpacked into C:\Program Files it is where the installer puts it (and
# where the README's commands look for it).
if(WIN32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/${PROJECT_NAME}")
endif()

# A Windows build made where msitools is installed also makes a Windows
# Installer package of the same tree (cmake/msi/make_msi.cmake), through
# CPack's External generator: cpack -G External.
if(WIN32)
  find_program(QDM_WIXL wixl)
  find_program(QDM_WIXL_HEAT wixl-heat)
  if(QDM_WIXL AND QDM_WIXL_HEAT)
    list(APPEND CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/msi/make_msi.cmake)
    set(CPACK_QDM_WIXL ${QDM_WIXL})
    set(CPACK_QDM_WIXL_HEAT ${QDM_WIXL_HEAT})
    set(CPACK_QDM_WXS ${CMAKE_SOURCE_DIR}/cmake/msi/quorvia-data-manager.wxs)
  else()
    message(STATUS "wixl (msitools) not found: no Windows Installer package")
  endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QDM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The symbols in use exist in much older libcurl releases, so the dependencies
# found from them would allow a libcurl that lacks the options the redirect
# rules need: the script gives dpkg-shlibdeps the release to require.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb_shlibs_local.cmake.in
               ${CMAKE_BINARY_DIR}/deb_shlibs_local.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/deb_shlibs_local.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
