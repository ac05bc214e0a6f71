# The Windows package: both DLLs, the install scripts, the guide and the MIB,
# as one ZIP under the 64-bit build tree (package/), made by the target
# windows_zip or by cpack --config build/mingw64/CPackConfig.cmake.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dralvo_arch x64)
  set(dralvo_other_arch x86)
  set(dralvo_other_tree mingw32)
else()
  set(dralvo_arch x86)
  set(dralvo_other_arch x64)
  set(dralvo_other_tree mingw64)
endif()

install(TARGETS DralvoDLL RUNTIME DESTINATION ${dralvo_arch})
# The other architecture's DLL comes from its own build tree, and a package
# without it is no package: its absence fails the packaging.
set(DRALVO_OTHER_ARCH_DLL "${PROJECT_BINARY_DIR}/../${dralvo_other_tree}/bin/DralvoDLL.dll"
    CACHE FILEPATH "The ${dralvo_other_arch} DralvoDLL.dll to package beside this build's")
install(FILES ${DRALVO_OTHER_ARCH_DLL} DESTINATION ${dralvo_other_arch})
install(FILES install/install.cmd install/uninstall.cmd install/README-Windows.txt DESTINATION .)
# What install.cmd runs to read a DLL's architecture from its header.
install(FILES install/dll-machine.js DESTINATION .)
if(DRALVO_MIB_FILE)
  install(FILES ${DRALVO_MIB_FILE} DESTINATION mibs)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Dralvo)
set(CPACK_PACKAGE_VENDOR Tellwyn)
set(dralvo_zip_name "Dralvo-${PROJECT_VERSION}-windows")
set(CPACK_PACKAGE_FILE_NAME ${dralvo_zip_name})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

set(dralvo_zip ${PROJECT_BINARY_DIR}/package/${dralvo_zip_name}.zip)
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -E rm -f ${dralvo_zip}
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  COMMAND ${CMAKE_COMMAND} -DZIP=${dralvo_zip} -P ${PROJECT_SOURCE_DIR}/cmake/check_package.cmake
  DEPENDS DralvoDLL
  COMMENT "Making the Windows ZIP"
  VERBATIM)
