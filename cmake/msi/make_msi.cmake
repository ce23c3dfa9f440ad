# The script of CPack's External generator (cpack -G External): makes the
# Windows Installer package of the staged install tree with msitools' wixl.
# wixl-heat lists the staged files as components; their GUIDs come from their
# paths, so that an upgrade finds the same components again.
#
# A package with another version number, from the same build:
#   cpack -G External -R VERSION -B DIR
set(stage "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(work "${CPACK_TOPLEVEL_DIRECTORY}/msi")
file(MAKE_DIRECTORY "${work}")
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT staged)
set(listing "")
foreach(file IN LISTS staged)
  string(APPEND listing "stage/${file}\n")
endforeach()
file(WRITE "${work}/files.txt" "${listing}")
execute_process(COMMAND "${CPACK_QDM_WIXL_HEAT}" --prefix stage/ --directory-ref INSTALLDIR
    --var var.SourceDir --component-group InstalledFiles --win64
  INPUT_FILE "${work}/files.txt" OUTPUT_FILE "${work}/files.wxs" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl-heat failed: ${status}")
endif()

# wixl takes the files' paths relative to the folder it runs in.
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
execute_process(COMMAND "${CPACK_QDM_WIXL}" --arch x64 --output "${msi}"
    -D SourceDir=. -D Win64=yes -D "Version=${CPACK_PACKAGE_VERSION}"
    -D "ProductName=${CPACK_PACKAGE_NAME}" -D "Manufacturer=${CPACK_PACKAGE_VENDOR}"
    -D "Summary=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" -D "Contact=${CPACK_PACKAGE_CONTACT}"
    "${CPACK_QDM_WXS}" "${work}/files.wxs"
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl failed: ${status}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${msi}")
