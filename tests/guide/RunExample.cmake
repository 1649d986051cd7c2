# Runs a program and compares its exit status and its output (standard output, then standard
# error) with the expected ones, byte for byte.
#   cmake -DPROGRAM=... "-DARGS=a;b" -DEXPECTED=file.out -DSTATUS=0 -P RunExample.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status
  OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(READ ${EXPECTED} expected)
if(NOT status STREQUAL STATUS OR NOT "${output}${errors}" STREQUAL "${expected}")
  message(FATAL_ERROR "exit status ${status} (expected ${STATUS}), output:\n${output}${errors}"
    "\nexpected:\n${expected}")
endif()
