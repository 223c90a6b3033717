# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix-thread
# variant, so std::thread and std::mutex work). Programs built with it run
# under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVRSCAN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVRSCAN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVRSCAN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KVRSCAN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${KVRSCAN_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${KVRSCAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KVRSCAN_WINE wine)
if(KVRSCAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVRSCAN_WINE})
endif()
