# Installs a build into a scratch folder and checks the installed tree: every
# file of the install manifest is there, both programs are installed (and no
# other program: no test, stand-in or benchmark tool), they run from there and
# give the same version page as the build's own program, and the README,
# copyright file (which holds the licence), changelog and examples are in the
# documentation folder, the manual pages compressed. The
# install goes through DESTDIR, so nothing outside the scratch folder is
# touched even where an install folder is absolute. Leaves the list of
# installed files, relative to the prefix, in WORK_DIR/installed-files.txt.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DBINDIR=... -DDOCDIR=...
#         -DEXE_SUFFIX=... [-DCONFIG=...]
#         -P check_install.cmake

include(${CMAKE_CURRENT_LIST_DIR}/install_support.cmake)
# Commands run in the scratch folder.
set(RUN_DIRECTORY ${WORK_DIR})

function(regex_quote out_var text)
  string(REGEX REPLACE "([][+.*?()^$|\\{}])" "\\\\\\1" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# matching(var REGEX): the installed files that match.
function(matching out_var regex)
  set(files ${installed})
  list(FILTER files INCLUDE REGEX "${regex}")
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

function(expect_in text expected what)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    fail("${what} lacks \"${expected}\":\n${text}")
  endif()
endfunction()

set(stage ${WORK_DIR}/stage)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{DESTDIR} ${stage})
if(NOT CONFIG)
  set(CONFIG Release)
endif()
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --config ${CONFIG})

# The manifest names the files without DESTDIR (and without the drive letter
# that DESTDIR drops on Windows).
file(STRINGS ${BUILD_DIR}/install_manifest.txt installed)
list(LENGTH installed count)
message(STATUS "${count} files installed into ${stage}")
function(staged out_var file)
  string(REGEX REPLACE "^[A-Za-z]:" "" file "${file}")
  set(${out_var} "${stage}${file}" PARENT_SCOPE)
endfunction()
foreach(file ${installed})
  staged(file ${file})
  if(NOT EXISTS ${file})
    fail("${file} is in the install manifest but was not installed")
  endif()
endforeach()

# The completion file bears the main program's name too: look in the program folder.
set(programs quorvia-data-manager quorvia-payload)
regex_quote(bindir_pattern ${BINDIR})
foreach(program ${programs})
  matching(found "/${bindir_pattern}/${program}${EXE_SUFFIX}$")
  list(LENGTH found found_count)
  if(NOT found_count EQUAL 1)
    fail("${BINDIR}/${program}${EXE_SUFFIX} is installed ${found_count} times: ${found}")
  endif()
  set(${program}_installed ${found})
  staged(${program} ${found})
endforeach()

# The folder of the programs holds nothing else, and the build's other
# programs and libraries are nowhere.
get_filename_component(bindir ${quorvia-data-manager_installed} DIRECTORY)
string(REGEX REPLACE "/${bindir_pattern}$" "" prefix "${bindir}")
regex_quote(quoted ${bindir})
matching(in_bindir "^${quoted}/")
list(LENGTH in_bindir bindir_count)
if(NOT bindir_count EQUAL 2)
  fail("${bindir} holds more than the two programs: ${in_bindir}")
endif()
matching(strays "/(quorvia-standin|quorvia-bench-sink|quorvia-microbench|qdm_[a-z_]*tests|qdm_io_fault_shim|fuzz_)[^/]*$|\\.a$")
if(strays)
  fail("test or build files were installed: ${strays}")
endif()

# The documentation folder: relative to the prefix, so compare the ends.
foreach(page quorvia-data-manager.1.gz quorvia-payload.1.gz)
  matching(found "/man1/${page}$")
  if(NOT found)
    fail("the manual page ${page} is not installed")
  endif()
endforeach()
foreach(doc README.md copyright changelog.gz examples/staffing.csv)
  matching(found "/${DOCDIR}/${doc}$")
  if(NOT found)
    fail("${DOCDIR}/${doc} is not installed")
  endif()
endforeach()

# An installed program must not look for libraries in the build tree: it
# would run here and fail on any other machine.
find_program(READELF readelf)
if(READELF)
  foreach(program ${programs})
    run(dynamic ${READELF} -d ${${program}})
    regex_quote(quoted ${BUILD_DIR})
    if(dynamic MATCHES "R(UN)?PATH[^\n]*${quoted}")
      fail("${${program}} searches the build tree for libraries:\n${dynamic}")
    endif()
  endforeach()
endif()

run(built_version ${BUILD_DIR}/quorvia-data-manager${EXE_SUFFIX} version)
run(installed_version ${quorvia-data-manager} version)
if(NOT installed_version STREQUAL built_version OR installed_version STREQUAL "")
  fail("the installed version page differs from the build's:\n${installed_version}\n---\n${built_version}")
endif()
run(help ${quorvia-data-manager} help)
expect_in("${help}" "import:employee" "the installed program's help")

# The payload tool's cipher works from the installed program: a stylesheet
# survives protecting and unprotecting.
run(help ${quorvia-payload} help)
expect_in("${help}" "protect STYLESHEET OUTPUT" "the installed payload tool's help")
set(stylesheet "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>\n")
file(WRITE ${WORK_DIR}/plain.xsl "${stylesheet}")
run(ignored ${quorvia-payload} protect plain.xsl protected.cslt)
run(ignored ${quorvia-payload} unprotect protected.cslt unprotected.xsl)
file(READ ${WORK_DIR}/protected.cslt protected)
file(READ ${WORK_DIR}/unprotected.xsl unprotected)
if(protected STREQUAL stylesheet OR NOT unprotected STREQUAL stylesheet)
  fail("the installed payload tool did not protect and unprotect a stylesheet")
endif()

# What a package must hold: the installed files relative to the prefix.
set(relative)
foreach(file ${installed})
  file(RELATIVE_PATH file ${prefix} ${file})
  list(APPEND relative ${file})
endforeach()
list(SORT relative)
list(JOIN relative "\n" relative)
file(WRITE ${WORK_DIR}/installed-files.txt "${relative}\n")
