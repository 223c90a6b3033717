# Runs a test program in Wine with KVRSCAN_DEBUG=1 and makes sure it passes
# and that the library's log names the failure it caused, e.g. the Windows
# error value of a transfer that timed out.
# Usage: cmake -DEMULATOR=wine -DPROGRAM=... [-DARGUMENTS=a;b] -DEXPECTED=regex
#              -P CheckLogged.cmake
cmake_minimum_required(VERSION 3.25)
set(ENV{KVRSCAN_DEBUG} 1)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS} failed (${rc}):\n${err}")
endif()
if(NOT err MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the log does not match '${EXPECTED}':\n${err}")
endif()
string(REGEX MATCH "KVRScanSDK: [^\n]*${EXPECTED}[^\n]*" line "${err}")
message(STATUS "logged: ${line}")
