# `make scan` and `make scan-usb` build only what their page needs: every
# build command they run names its targets, and those are the tool and the
# testbed (the library comes with them), never the whole tree with its tests.
# Read from `make -n` (nothing is run); BUILD is the configured build tree,
# so no configure step shows.
cmake_minimum_required(VERSION 3.25)
foreach(command scan scan-usb)
  execute_process(COMMAND ${MAKE} -n -C ${SOURCE_DIR} ${command} BUILD=${BUILD_DIR} JOBS=2
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make -n ${command} failed (${rc}):\n${out}${err}")
  endif()
  string(REPLACE "\n" ";" lines "${out}")
  set(builds 0)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "cmake --build")
      continue()
    endif()
    math(EXPR builds "${builds} + 1")
    if(NOT line MATCHES "--target ([^;]*)$")
      message(FATAL_ERROR "make ${command} builds everything: ${line}")
    endif()
    string(REGEX REPLACE " +" ";" targets "${CMAKE_MATCH_1}")
    foreach(target IN LISTS targets)
      if(NOT target MATCHES "^(kvrscan|usb-testbed)$")
        message(FATAL_ERROR "make ${command} builds ${target}: ${line}")
      endif()
    endforeach()
  endforeach()
  if(builds EQUAL 0)
    message(FATAL_ERROR "make ${command} builds nothing:\n${out}")
  endif()
  message(STATUS "make ${command}: ${builds} build command(s), targets kvrscan/usb-testbed only")
endforeach()
