# cmake -DPROGRAM=... -DARGUMENTS=a;b -DOUTPUT=file [-DWINDOWS_TEXT=ON] -P output_to_file.cmake:
# runs the program and keeps its standard output in the file, failing the
# build step when the program fails. A Windows program's "\r\n" line ends
# (its console streams are text streams) become "\n". With WINDOWS_TEXT, the
# text is made for Notepad and cmd's `type`: an overstruck character (a
# bullet drawn as "+", backspace, "o") keeps only its last character, and
# every line ends in "\r\n".
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed: ${status}")
endif()
file(READ ${OUTPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
if(WINDOWS_TEXT)
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE ${OUTPUT} "${text}")
