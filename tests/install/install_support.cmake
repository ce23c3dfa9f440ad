# Helpers of the install and package checks.

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# run(OUT_VAR COMMAND...): runs the command (in RUN_DIRECTORY when that is set)
# and fails unless it exits with 0; OUT_VAR receives its standard output.
function(run out_var)
  set(directory)
  if(DEFINED RUN_DIRECTORY)
    set(directory WORKING_DIRECTORY ${RUN_DIRECTORY})
  endif()
  execute_process(COMMAND ${ARGN} ${directory}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    fail("`${command}` ended with ${status}:\n${output}${errors}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
