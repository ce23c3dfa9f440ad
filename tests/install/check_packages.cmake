# Makes the Debian package and the ZIP of a build with CPack and checks them:
# each holds every installed file (the list left by check_install.cmake), and
# the Debian package names its maintainer, section and description and depends
# on the libraries the programs link (found by dpkg-shlibdeps), not on
# development packages, and lintian, Debian's package checker, finds nothing
# in it (no error, warning or informational tag). Where the dpkg tools are
# missing the Debian package is not made and the test reports itself skipped.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DINSTALLED=.../installed-files.txt
#         -DCPACK=... -DVERSION=... [-DCONFIG=...] [-DHARDENED=ON] -P check_packages.cmake

include(${CMAKE_CURRENT_LIST_DIR}/install_support.cmake)

# expect_all(listing PREFIX what): every installed file is in the listing as PREFIX + its path.
function(expect_all listing prefix what)
  foreach(file ${installed})
    string(FIND "${listing}" "${prefix}${file}\n" at)
    if(at EQUAL -1)
      fail("${what} lacks ${file}:\n${listing}")
    endif()
  endforeach()
endfunction()

if(NOT CONFIG)
  set(CONFIG Release)
endif()
file(STRINGS ${INSTALLED} installed)
if(NOT installed)
  fail("${INSTALLED} lists no installed files")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The packages the build names (the Debian package and the ZIP on Linux), or
# the ZIP alone where dpkg cannot make the Debian one.
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
set(generator)
if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS)
  set(generator -G ZIP)
endif()
run(ignored ${CPACK} ${generator} -C ${CONFIG} -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake)

# The ZIP holds one top folder with the installed tree in it.
file(GLOB zip ${WORK_DIR}/*.zip)
if(NOT zip)
  fail("cpack made no ZIP in ${WORK_DIR}")
endif()
run(listing ${CMAKE_COMMAND} -E tar tf ${zip})
string(REGEX REPLACE "\\.zip$" "" top "${zip}")
get_filename_component(top ${top} NAME)
expect_all("${listing}" "${top}/" "the ZIP")

if(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS)
  message("SKIPPED: the Debian package needs dpkg-deb and dpkg-shlibdeps (package dpkg-dev)")
  return()
endif()

file(GLOB deb ${WORK_DIR}/*.deb)
if(NOT deb)
  fail("cpack made no Debian package in ${WORK_DIR}")
endif()
run(listing ${DPKG_DEB} --contents ${deb})
string(REGEX REPLACE "[^\n]* \\./" "" listing "${listing}")
expect_all("${listing}" "usr/" "the Debian package")

run(control ${DPKG_DEB} --field ${deb})
foreach(field "Package: quorvia-data-manager" "Version: ${VERSION}" "Section: net" "Maintainer: [^\n]+ <[^\n]+@[^\n]+>"
    "Description: [^\n]+\n [^\n]+")
  if(NOT control MATCHES "(^|\n)${field}")
    fail("the Debian package's control lacks \"${field}\":\n${control}")
  endif()
endforeach()
if(NOT control MATCHES "\nDepends: ([^\n]*)")
  fail("the Debian package has no Depends:\n${control}")
endif()
set(depends "${CMAKE_MATCH_1}")
foreach(library libc6 libcurl libssl libxml2 libxslt libcsv)
  if(NOT depends MATCHES "(^|, )${library}[^ ,]* \\(>= [^)]+\\)")
    fail("the Debian package does not depend on ${library} (with a version): ${depends}")
  endif()
endforeach()
# The redirect rules need libcurl 7.85, more than its symbols tell dpkg-shlibdeps.
if(NOT depends MATCHES "(^|, )libcurl4 \\(>= 7\\.(8[5-9]|9[0-9])[^)]*\\)")
  fail("the Debian package does not require libcurl4 7.85 or later: ${depends}")
endif()
string(REGEX MATCHALL "(^|, )libcurl4 " curl_entries "${depends}")
list(LENGTH curl_entries curl_entry_count)
if(NOT curl_entry_count EQUAL 1)
  fail("the Debian package names libcurl4 ${curl_entry_count} times: ${depends}")
endif()
if(depends MATCHES "-dev( |,|$)")
  fail("the Debian package depends on a development package: ${depends}")
endif()
message(STATUS "Depends: ${depends}")

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  fail("lintian is not installed (scripts/install-deps.sh installs it)")
endif()
# The sanitizer, fuzzing and Debug builds leave the hardening out on purpose.
set(unhardened)
if(NOT HARDENED OR CONFIG STREQUAL "Debug")
  set(unhardened --suppress-tags hardening-no-bindnow,hardening-no-fortify-functions)
endif()
execute_process(COMMAND ${LINTIAN} --display-info --tag-display-limit 0 ${unhardened} ${deb}
  OUTPUT_VARIABLE tags ERROR_VARIABLE lintian_errors RESULT_VARIABLE lintian_status)
string(STRIP "${tags}" tags)
if(tags OR NOT lintian_status EQUAL 0)
  fail("lintian finds fault with the Debian package (${lintian_status}):\n${tags}\n${lintian_errors}")
endif()
