# Fails when files include each other in a circle, directly or through others.
# A header and the source of the same name count as one file: a circle through
# a source (a.h includes b.h, b.cpp includes a.h) ties the two as tightly as
# one through headers only.
#   cmake -DSOURCE_DIR=<folder the includes are relative to> -P check_include_circles.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Give the source folder with -DSOURCE_DIR=...")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE files "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")

set(units)
foreach(file ${files})
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
  string(REGEX REPLACE "\\.(h|cpp)$" "" unit "${relative}")
  list(APPEND units ${unit})
endforeach()
list(REMOVE_DUPLICATES units)

foreach(file ${files})
  file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
  string(REGEX REPLACE "\\.(h|cpp)$" "" unit "${relative}")
  string(MAKE_C_IDENTIFIER "${unit}" id)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\\.h\".*$" "\\1" included "${line}")
    if(NOT included STREQUAL unit AND included IN_LIST units)
      list(APPEND uses_${id} ${included})
    endif()
  endforeach()
endforeach()

# A unit is in a circle when it reaches itself.
set(circles 0)
foreach(unit ${units})
  string(MAKE_C_IDENTIFIER "${unit}" id)
  set(seen)
  set(queue ${uses_${id}})
  while(queue)
    list(POP_FRONT queue next)
    if(next IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${next})
    string(MAKE_C_IDENTIFIER "${next}" next_id)
    list(APPEND queue ${uses_${next_id}})
  endwhile()
  if(unit IN_LIST seen)
    message(SEND_ERROR "Include circle: ${unit} reaches itself through its includes")
    math(EXPR circles "${circles} + 1")
  endif()
endforeach()

if(circles GREATER 0)
  message(FATAL_ERROR "${circles} file(s) in include circles")
endif()
message(STATUS "No include circles")
