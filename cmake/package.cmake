# The Windows package: both DLLs, the install scripts, the guide and the MIB,
# as one ZIP (cpack in the 64-bit build tree).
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
# The other architecture's DLL comes from its own build tree.
set(DRALVO_OTHER_ARCH_DLL "${PROJECT_BINARY_DIR}/../${dralvo_other_tree}/bin/DralvoDLL.dll"
    CACHE FILEPATH "The ${dralvo_other_arch} DralvoDLL.dll to package beside this build's")
install(FILES ${DRALVO_OTHER_ARCH_DLL} DESTINATION ${dralvo_other_arch} OPTIONAL)
install(FILES install/install.cmd install/uninstall.cmd install/README-Windows.txt DESTINATION .)
if(DRALVO_MIB_FILE)
  install(FILES ${DRALVO_MIB_FILE} DESTINATION mibs)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Dralvo)
set(CPACK_PACKAGE_VENDOR Tellwyn)
set(CPACK_PACKAGE_FILE_NAME "Dralvo-${PROJECT_VERSION}-windows")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
