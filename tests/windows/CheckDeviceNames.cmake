# Makes sure the device search opens exactly the names "\\.\usbscan0" to
# "\\.\usbscan127", in rising order, each for reading and writing with
# overlapped I/O, as Wine's file trace records them. A wrong format, a
# missing or extra index (128) or a changed open mode shows up here.
# Usage: cmake -DEMULATOR=wine -DPROGRAM=no_scanner.exe -P CheckDeviceNames.cmake
cmake_minimum_required(VERSION 3.25)
set(ENV{WINEDEBUG} "trace+file")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE rc
                OUTPUT_QUIET ERROR_VARIABLE trace)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${rc})")
endif()
string(REGEX MATCHALL "CreateFileW L\"[\\]+[.][\\]+usbscan[0-9]+\"[^\n]*" opens "${trace}")
set(expected_index 0)
set(searches 0)
foreach(open IN LISTS opens)
  string(REGEX MATCH "usbscan([0-9]+)\"" name "${open}")
  set(index ${CMAKE_MATCH_1})
  if(NOT index EQUAL expected_index)
    message(FATAL_ERROR "opened usbscan${index} where usbscan${expected_index} was due")
  endif()
  if(NOT open MATCHES "GENERIC_READ GENERIC_WRITE FILE_SHARE_READ FILE_SHARE_WRITE +creation 3 attributes 0x40000000")
    message(FATAL_ERROR "usbscan${index} opened with other rights: ${open}")
  endif()
  math(EXPR expected_index "${expected_index} + 1")
  # Every search of the run starts again at 0.
  if(expected_index EQUAL 128)
    set(expected_index 0)
    math(EXPR searches "${searches} + 1")
  endif()
endforeach()
if(NOT expected_index EQUAL 0 OR NOT searches GREATER 0)
  message(FATAL_ERROR "a search stopped after usbscan${expected_index}")
endif()
message(STATUS "${searches} searches over usbscan0..usbscan127")
