# Makes sure `cmake --install` gives a usable tree: the library with its
# SONAME link, the header, kvrscansdk.pc, the CMake package, kvrscan and the
# udev rule for the build's ids; a C client builds against it through
# pkg-config and through find_package(KVRScanSDK) and runs.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

# Staged with DESTDIR, so nothing lands outside the work directory (also not
# an absolute udev rules directory), and used from the staged place: the
# installed files must not depend on where the tree finally sits.
set(staging ${WORK_DIR}/staging)
set(prefix ${staging}/opt/kvrscansdk)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -E env DESTDIR=${staging}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/kvrscansdk)

# The library: real file, SONAME link and development link.
expect_file(${LIBDIR}/libKVRScanSDK.so)
expect_file(${LIBDIR}/libKVRScanSDK.so.1)
file(READ_SYMLINK ${prefix}/${LIBDIR}/libKVRScanSDK.so.1 soname_target)
if(NOT soname_target MATCHES "^libKVRScanSDK[.]so[.]1[.]")
  message(FATAL_ERROR "libKVRScanSDK.so.1 points to '${soname_target}'")
endif()
expect_file(${INCLUDEDIR}/KVRScanSDK.h)
expect_file(${LIBDIR}/pkgconfig/kvrscansdk.pc)
expect_file(${LIBDIR}/cmake/KVRScanSDK/KVRScanSDKConfig.cmake)
expect_file(${LIBDIR}/cmake/KVRScanSDK/KVRScanSDKConfigVersion.cmake)
if(EXPECT_TOOL)
  # The installed tool starts from its place, so it finds the installed
  # library. (--version: a device command would claim the machine-wide
  # instance lock, which tests running beside this one may hold.)
  expect_file(${BINDIR}/kvrscan)
  run(${prefix}/${BINDIR}/kvrscan --version)
endif()

# The udev rule matches the build's ids as four lower-case hex digits.
file(GLOB_RECURSE rule_files ${staging}/*/60-kvrscansdk.rules)
list(LENGTH rule_files rule_file_count)
if(NOT rule_file_count EQUAL 1)
  message(FATAL_ERROR "expected one installed udev rule, found: ${rule_files}")
endif()
foreach(id IN ITEMS VENDOR_ID PRODUCT_ID)
  math(EXPR value "${${id}} + 65536" OUTPUT_FORMAT HEXADECIMAL)
  string(TOLOWER "${value}" value)
  string(SUBSTRING "${value}" 3 4 ${id}_HEX)
endforeach()
file(STRINGS ${rule_files} rules REGEX "^[^#]")
list(LENGTH rules rule_count)
if(NOT rule_count EQUAL 1 OR NOT rules MATCHES
   "ATTR\\{idVendor\\}==\"${VENDOR_ID_HEX}\", ATTR\\{idProduct\\}==\"${PRODUCT_ID_HEX}\".*TAG\\+=\"uaccess\"")
  message(FATAL_ERROR "udev rule does not grant ${VENDOR_ID_HEX}:${PRODUCT_ID_HEX}:\n${rules}")
endif()

# Client through pkg-config.
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed for this test")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kvrscansdk RESULT_VARIABLE rc
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir kvrscansdk
                OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT EXISTS ${libdir}/libKVRScanSDK.so)
  message(FATAL_ERROR "pkg-config does not lead to the installed library: '${flags}'")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(pkg_client ${WORK_DIR}/consumer-pkg-config)
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -o ${pkg_client}
    ${SOURCE_DIR}/consumer/consumer.c ${flags} -Wl,-rpath,${libdir})
run(${pkg_client})

# Client through find_package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer-build
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run(${WORK_DIR}/consumer-build/consumer)
message(STATUS "installed tree in ${prefix} builds and runs clients")
