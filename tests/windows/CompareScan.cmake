# Makes sure a whole scan in Wine delivers exactly the bytes of the same scan
# on Linux, and prints the same diagnostic lines: runs the cross-built scan
# program and compares its output file and its standard output (line ends
# aside) with the Linux reference, naming the first differing byte.
# With SHIMCTL the scan goes through the usbscan shim driver: a fresh virtual
# scanner is attached as \\.\usbscan3 first, and afterwards no handle of it
# may be open nor a request pending.
# Usage: cmake -DEMULATOR=wine -DPROGRAM=... -DARGUMENTS=... -DOUTPUT=...
#              -DREFERENCE=... [-DSHIMCTL=shimctl.exe] -P CompareScan.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${REFERENCE})
  message(FATAL_ERROR "no Linux reference ${REFERENCE}")
endif()
list(SUBLIST ARGUMENTS 0 7 settings)
list(LENGTH ARGUMENTS count)
set(extra)
if(count GREATER 7)
  list(SUBLIST ARGUMENTS 7 -1 extra)
endif()
file(REMOVE ${OUTPUT})
if(SHIMCTL)
  execute_process(COMMAND ${EMULATOR} ${SHIMCTL} attach 3 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the shim driver could not attach a scanner (${rc})")
  endif()
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${settings} ${OUTPUT} ${extra}
                RESULT_VARIABLE rc OUTPUT_VARIABLE printed)
if(SHIMCTL)
  execute_process(COMMAND ${EMULATOR} ${SHIMCTL} idle RESULT_VARIABLE idle OUTPUT_VARIABLE state)
  execute_process(COMMAND ${EMULATOR} ${SHIMCTL} detach)
  if(NOT idle EQUAL 0)
    message(FATAL_ERROR "the scan left the shim's device in use: ${state}")
  endif()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scan_bytes ${settings} ${extra} failed in Wine (exit ${rc})")
endif()
file(SIZE ${OUTPUT} size)
file(SIZE ${REFERENCE} reference_size)
if(size EQUAL 0 OR NOT size EQUAL reference_size)
  message(FATAL_ERROR "Wine delivered ${size} bytes, Linux ${reference_size}")
endif()
execute_process(COMMAND cmp ${REFERENCE} ${OUTPUT} OUTPUT_VARIABLE difference
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  execute_process(COMMAND cmp -l ${REFERENCE} ${OUTPUT} COMMAND head -n 8
                  OUTPUT_VARIABLE first_bytes)
  message(FATAL_ERROR "delivered bytes differ from Linux: ${difference}"
          "offset (1-based), Linux, Wine (octal):\n${first_bytes}")
endif()
string(REPLACE "\r\n" "\n" printed "${printed}")
string(REGEX REPLACE "[.]bin$" ".txt" reference_text ${REFERENCE})
file(READ ${reference_text} reference_printed)
if(NOT printed STREQUAL reference_printed)
  message(FATAL_ERROR "standard output differs from Linux:\n${printed}\nLinux:\n${reference_printed}")
endif()
message(STATUS "${size} bytes and the diagnostic lines identical to Linux")
