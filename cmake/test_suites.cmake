# What the test suites (tests/ and bench/) share.

include(${CMAKE_CURRENT_LIST_DIR}/test_tools.cmake)

# Every test carries labels, set where it is declared: unit (in-process unit
# tests), lifecycle (the module loaded as a host loads it, random requests,
# valgrind), e2e (through a real snmpd or the Windows tools, seconds),
# servers (a real monitoring server, slow), package (the release), and
# windows for every test that runs under Wine. Cross-built, a test run
# through the emulator adds DRALVO_UNDER_WINE to its labels.
set(DRALVO_UNDER_WINE "")
if(CMAKE_CROSSCOMPILING)
  set(DRALVO_UNDER_WINE ";windows")
endif()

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

# A test that runs snmpd with the agent: it takes the shared names, it is
# given the snmpd found, and under the sanitizers snmpd gets their runtimes
# preloaded.
function(dralvo_snmpd_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${DRALVO_SHARED_NAMES_LOCK}")
  dralvo_test_tools(${name} SNMPD)
  if(DRALVO_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "DRALVO_SNMPD_PRELOAD=${DRALVO_SANITIZER_RUNTIMES}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()

# Called at the end of each folder of tests: every test of the folder runs
# apart from anything outside this build tree.
# - Natively, its named mappings are files of the build tree's own
#   shared-memory folder (unless the test names a folder of its own): a
#   user's running demo, or another checkout's tests, can neither be read by
#   the suite nor disturb it. (Tests of this tree that publish under the same
#   names still take DRALVO_SHARED_NAMES_LOCK.)
# - Cross-built, it runs under Wine in the prefix of this build tree's own
#   (made by the wine_prefix test in tests/), never in the user's ~/.wine.
set(DRALVO_TEST_SHARED_MEMORY ${PROJECT_BINARY_DIR}/shared-memory)
function(dralvo_test_environment)
  get_property(folder_tests DIRECTORY PROPERTY TESTS)
  if(NOT CMAKE_CROSSCOMPILING)
    file(MAKE_DIRECTORY ${DRALVO_TEST_SHARED_MEMORY})
    file(CHMOD ${DRALVO_TEST_SHARED_MEMORY} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    foreach(test_name ${folder_tests})
      get_property(environment TEST ${test_name} PROPERTY ENVIRONMENT)
      if(NOT environment MATCHES "(^|;)DRALVO_SHARED_MEMORY_DIR=")
        set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                     "DRALVO_SHARED_MEMORY_DIR=set:${DRALVO_TEST_SHARED_MEMORY}")
      endif()
    endforeach()
    return()
  endif()
  set(wine_environment "WINEPREFIX=set:${PROJECT_BINARY_DIR}/wine-prefix" "WINEDEBUG=set:-all"
                       "WINEDLLOVERRIDES=set:${DRALVO_WINE_DLL_OVERRIDES}")
  foreach(test_name ${folder_tests})
    set_property(TEST ${test_name} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${wine_environment})
    if(NOT test_name STREQUAL wine_prefix)
      set_property(TEST ${test_name} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
    endif()
  endforeach()
endfunction()
