# cmake -DPROGRAM=... -DARGUMENTS=a;b -DOUTPUT=file -P output_to_file.cmake:
# runs the program and keeps its standard output in the file, failing the
# build step when the program fails. A Windows program's "\r\n" line ends
# (its console streams are text streams) become "\n".
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${status}")
endif()
file(READ ${OUTPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
