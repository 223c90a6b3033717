# Makes sure the cross-built kvrscan.exe works in Wine: --help exits 0, PNG
# (not built in) is refused with a reason and no file, and a scan on the
# virtual scanner gives the same valid PNM of the expected size written to a
# Windows path (backslashes, replacing an older file, no temporary file left)
# and to standard output (binary, without the library's diagnostic lines).
# Usage: cmake -DEMULATOR=wine -DTOOL=.../kvrscan.exe -DWORK=dir -P CheckTool.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${TOOL})
  message(FATAL_ERROR "no cross-built kvrscan.exe at ${TOOL}")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_tool expected_rc)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc)
    message(FATAL_ERROR "kvrscan ${ARGN}: exit ${rc}, expected ${expected_rc}\n${out}\n${err}")
  endif()
  set(tool_out "${out}" PARENT_SCOPE)
  set(tool_err "${err}" PARENT_SCOPE)
endfunction()

run_tool(0 --help)
if(NOT tool_out MATCHES "^Usage: kvrscan")
  message(FATAL_ERROR "--help printed no usage text:\n${tool_out}")
endif()

run_tool(2 --simulate -x 5 -y 5 -o page.png)
if(NOT tool_err MATCHES "PNG output is not available" OR EXISTS ${WORK}/page.png)
  message(FATAL_ERROR "PNG was not refused clearly: ${tool_err}")
endif()

# 20 x 10 mm at 300 dpi: 236 pixels (RGB, 8 bits) by 118 lines.
set(scan --simulate --mode Color --resolution 300 -x 20 -y 10)
set(header "P6\n# resolution 300 dpi\n236 118\n255\n")
string(LENGTH "${header}" header_bytes)
math(EXPR expected_bytes "${header_bytes} + 236 * 118 * 3")

file(WRITE ${WORK}/out.pnm "an older file of the same name")
string(REPLACE "/" "\\" windows_path "Z:${WORK}/out.pnm")
run_tool(0 ${scan} -o ${windows_path})
file(SIZE ${WORK}/out.pnm size)
file(READ ${WORK}/out.pnm start LIMIT ${header_bytes})
if(NOT size EQUAL expected_bytes OR NOT start STREQUAL header)
  message(FATAL_ERROR "out.pnm: ${size} bytes (expected ${expected_bytes}), header '${start}'")
endif()
file(GLOB left_over RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
if(NOT left_over STREQUAL "out.pnm")
  message(FATAL_ERROR "the scan left more than out.pnm: ${left_over}")
endif()

execute_process(COMMAND ${EMULATOR} ${TOOL} ${scan} -v -o - WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/stdout.pnm ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kvrscan -o -: exit ${rc}\n${err}")
endif()
execute_process(COMMAND cmp ${WORK}/out.pnm ${WORK}/stdout.pnm OUTPUT_VARIABLE difference
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the image on standard output differs from out.pnm: ${difference}")
endif()
if(NOT err MATCHES " TG Line period")
  message(FATAL_ERROR "with -v the diagnostic lines did not go to standard error:\n${err}")
endif()
message(STATUS "kvrscan.exe wrote the ${expected_bytes}-byte PNM to a file and to standard output")
