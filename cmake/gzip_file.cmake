# cmake -DINPUT=file -DOUTPUT=file.gz -P gzip_file.cmake: compresses as Debian's
# policy asks (best compression, no name or time stamp, so the bytes depend on
# the contents alone).
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
