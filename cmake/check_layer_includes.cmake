# Fails when a source file of a lower layer includes a header of a higher one,
# or when libcurl's headers reach a layer below the transfer code.
#   cmake -DSOURCE_DIR=<folder holding the layer folders> -P check_layer_includes.cmake
# Layers from the bottom: base, convert, service, then commands and cli
# together. tools/ may use every layer and is not checked.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Give the source folder with -DSOURCE_DIR=...")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(LAYER_RANK_base 0)
set(LAYER_RANK_convert 1)
set(LAYER_RANK_service 2)
set(LAYER_RANK_commands 3)
set(LAYER_RANK_cli 3)
set(LAYERS base convert service commands cli)
# The layers that must not see libcurl.
set(WITHOUT_CURL base convert)

set(violations 0)
foreach(layer ${LAYERS})
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp"
    "${SOURCE_DIR}/${layer}/*.h.in")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      set(target "")
      if(header MATCHES "^([a-z_]+)/")
        set(target ${CMAKE_MATCH_1})
      endif()
      if(DEFINED LAYER_RANK_${target})
        if(LAYER_RANK_${target} GREATER LAYER_RANK_${layer})
          message(SEND_ERROR "Back edge: ${shown} (${layer}) includes ${header} (${target})")
          math(EXPR violations "${violations} + 1")
        endif()
      endif()
      list(FIND WITHOUT_CURL ${layer} no_curl)
      if(no_curl GREATER -1 AND header MATCHES "^curl/")
        message(SEND_ERROR "libcurl below the transfer code: ${shown} includes ${header}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order")
endif()
message(STATUS "Includes follow the layer order")
