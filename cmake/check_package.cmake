cmake_minimum_required(VERSION 3.20)
# Checks the Windows ZIP: both DLLs, the scripts, the guide and the MIB, at
# its top, so that they land where the ZIP is unpacked.
#   cmake -DZIP=path -P check_package.cmake
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "${ZIP} was not made")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${ZIP} cannot be read")
endif()
foreach(entry x64/DralvoDLL.dll x86/DralvoDLL.dll install.cmd uninstall.cmd dll-machine.js
        README-Windows.txt mibs/DRALVO-MIB.txt)
  string(REGEX MATCH "(^|\n)${entry}\n" found "${listing}")
  if(NOT found)
    message(FATAL_ERROR "${ZIP} lacks ${entry}")
  endif()
endforeach()
message(STATUS "Windows ZIP: ${ZIP}")
