# The installed SANE backend: `cmake --install --prefix` (staged with DESTDIR) puts the
# backend, kvrscan.conf, the dll.d entry and the sample page where SANE looks,
# and a loader that reads dll.d in a SANE_CONFIG_DIR of its own loads the
# installed backend, which finds the installed library and lists the virtual
# scanner with the installed sample page on its glass.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

function(installed_path path out)
  if(IS_ABSOLUTE "${path}")
    set(${out} "${staging}${path}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${path}" PARENT_SCOPE)
  endif()
endfunction()

set(staging ${WORK_DIR}/staging)
set(prefix ${staging}/opt/kvrscansdk)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -E env DESTDIR=${staging}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /opt/kvrscansdk)

installed_path("${BACKEND_DIR}" backend_dir)
installed_path("${CONFIG_DIR}" config_dir)
foreach(file ${backend_dir}/libsane-kvrscan.so.1 ${config_dir}/kvrscan.conf
             ${config_dir}/dll.d/kvrscan ${prefix}/${DATADIR}/kvrscan/virtual-document.pnm)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ_SYMLINK ${backend_dir}/libsane-kvrscan.so.1 soname_target)
if(NOT soname_target MATCHES "^libsane-kvrscan[.]so[.]1[.]")
  message(FATAL_ERROR "libsane-kvrscan.so.1 points to '${soname_target}'")
endif()
file(STRINGS ${config_dir}/dll.d/kvrscan entry)
if(NOT entry STREQUAL "kvrscan")
  message(FATAL_ERROR "dll.d entry reads '${entry}'")
endif()

# The installed configuration offers usb and carries the virtual line; a
# copy with that line switched on (and its page in the staged place) goes
# into the loader's own configuration folder.
# Its virtual line names the sample page under the prefix given to
# `cmake --install`, not the one the build was configured with.
file(READ ${config_dir}/kvrscan.conf conf)
if(NOT conf MATCHES "\nusb\n" OR
   NOT conf MATCHES "\n#virtual /opt/kvrscansdk/${DATADIR}/kvrscan/virtual-document[.]pnm\n")
  message(FATAL_ERROR "kvrscan.conf lacks its usb line or a virtual line under the install prefix:\n${conf}")
endif()
set(sane_dir ${WORK_DIR}/sane.d)
file(MAKE_DIRECTORY ${sane_dir}/dll.d)
file(COPY ${config_dir}/dll.d/kvrscan DESTINATION ${sane_dir}/dll.d)
string(REGEX REPLACE "\n#virtual [^\n]*\n"
       "\nvirtual ${prefix}/${DATADIR}/kvrscan/virtual-document.pnm\n" conf "${conf}")
file(WRITE ${sane_dir}/kvrscan.conf "${conf}")
run(${ISOLATE} ${LOADER} ${sane_dir} ${backend_dir} kvrscan:virtual)
