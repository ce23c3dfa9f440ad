# cmake -DPROGRAM=... -DARGUMENTS=a;b -DOUTPUT=file -P output_to_file.cmake:
# runs the program and keeps its standard output in the file, failing the
# build step when the program fails.
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${status}")
endif()
