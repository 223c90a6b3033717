# Test isolation: a test run never depends on what else runs on the machine.
#
# Every test executable built with the suite's main (kvrscan_test_main) sets
# itself up before its first test: a temporary-files directory of its own
# (TMPDIR), and a network namespace of its own where the system offers one.
# The instance lock is an abstract Unix socket, which exists per network
# namespace, so in its own namespace a process that claims the scanner under
# the real, machine-wide lock name meets no other holder: not another test,
# not another test run, not a program outside the tests.
#
# Tests whose process is not such an executable (a script, a host program,
# a front end) and that use the real lock name are added with
#
#   kvrscan_add_lock_test(NAME <name> COMMAND <program> [<argument>...])
#
# which runs the command through kvrscan_isolated_run (the same isolation,
# then the command; its exit status is the test's). Where namespaces are not
# available (no root, no user namespaces), both kinds of tests that use the
# real lock name are serialised instead, with the CTest resource lock
# `kvrscan_instance_lock`: kvrscan_add_lock_test sets it, and
#
#   kvrscan_lock_test_properties(<variable>)
#
# gives the properties to pass to gtest_discover_tests(... PROPERTIES ...)
# (or set_tests_properties) of test executables that use the real lock name;
# it is empty where every process has a namespace of its own.

# Whether namespaces are to be had is found out once (-DKVRSCAN_TEST_NAMESPACES=OFF
# tries the fallback).
if(NOT DEFINED KVRSCAN_TEST_NAMESPACES)
  execute_process(COMMAND unshare --net true RESULT_VARIABLE kvrscan_unshare_root
                  OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND unshare --user --net true RESULT_VARIABLE kvrscan_unshare_user
                  OUTPUT_QUIET ERROR_QUIET)
  if(kvrscan_unshare_root EQUAL 0 OR kvrscan_unshare_user EQUAL 0)
    set(namespaces ON)
  else()
    set(namespaces OFF)
  endif()
  set(KVRSCAN_TEST_NAMESPACES ${namespaces} CACHE BOOL
      "Test processes get network namespaces of their own")
endif()
if(NOT KVRSCAN_TEST_NAMESPACES)
  message(STATUS "No network namespaces: tests that use the instance lock run one at a time")
endif()

function(kvrscan_lock_test_properties variable)
  if(KVRSCAN_TEST_NAMESPACES)
    set(${variable} "" PARENT_SCOPE)
  else()
    set(${variable} RESOURCE_LOCK kvrscan_instance_lock PARENT_SCOPE)
  endif()
endfunction()

function(kvrscan_add_lock_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "COMMAND")
  add_test(NAME ${arg_NAME} COMMAND kvrscan_isolated_run ${arg_COMMAND})
  kvrscan_lock_test_properties(properties)
  if(properties)
    set_tests_properties(${arg_NAME} PROPERTIES ${properties})
  endif()
endfunction()
