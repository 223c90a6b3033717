# Makes sure kvrscan.exe scans through the still-image link: with a virtual
# scanner behind the usbscan shim driver (no KVRSCAN_SIMULATOR), a colour scan
# gives exactly the PNM that the same scan gives with --simulate, and leaves
# no handle of the device open.
# Usage: cmake -DEMULATOR=wine -DTOOL=.../kvrscan.exe -DSHIMCTL=shimctl.exe
#              -DWORK=dir -P CheckToolOnShim.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${TOOL})
  message(FATAL_ERROR "no cross-built kvrscan.exe at ${TOOL}")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(scan --mode Color --resolution 300 -x 20 -y 10)

execute_process(COMMAND ${EMULATOR} ${TOOL} --simulate ${scan} -o simulated.pnm
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kvrscan --simulate: exit ${rc}\n${err}")
endif()

execute_process(COMMAND ${EMULATOR} ${SHIMCTL} attach 3 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the shim driver could not attach a scanner (${rc})")
endif()
execute_process(COMMAND ${EMULATOR} ${TOOL} ${scan} -o shim.pnm WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
execute_process(COMMAND ${EMULATOR} ${SHIMCTL} idle RESULT_VARIABLE idle OUTPUT_VARIABLE state)
execute_process(COMMAND ${EMULATOR} ${SHIMCTL} detach)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kvrscan through the shim: exit ${rc}\n${err}")
endif()
if(NOT idle EQUAL 0)
  message(FATAL_ERROR "kvrscan left the shim's device in use: ${state}")
endif()
execute_process(COMMAND cmp ${WORK}/simulated.pnm ${WORK}/shim.pnm OUTPUT_VARIABLE difference
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the scan through the shim differs from --simulate: ${difference}")
endif()
file(SIZE ${WORK}/shim.pnm size)
message(STATUS "kvrscan.exe through the shim: the ${size}-byte PNM of --simulate")
