# What the test suites (tests/ and bench/) share.

# Tests that publish under the fixed mapping names, or change the registry,
# must not run at the same time as one another.
set(DRALVO_SHARED_NAMES_LOCK "sensor-mapping;registry")

# snmpd is not built with the sanitizers: a sanitizer build of the agent
# has their runtimes preloaded into it, and snmpd's own leaks at exit are
# not ours to report.
if(DRALVO_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE ubsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(DRALVO_SANITIZER_RUNTIMES "${asan_runtime}:${ubsan_runtime}")
endif()

# A test that runs snmpd with the agent: it takes the shared names, and under
# the sanitizers snmpd gets their runtimes preloaded.
function(dralvo_snmpd_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${DRALVO_SHARED_NAMES_LOCK}")
  if(DRALVO_SANITIZE)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "DRALVO_SNMPD_PRELOAD=${DRALVO_SANITIZER_RUNTIMES};ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()
