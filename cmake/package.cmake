# The Windows release, under the build tree's package/, made by the target
# windows_zip:
#   Dralvo-VERSION-windows.zip          both stripped DLLs, the install
#                                       scripts, the guide, the MIB, the
#                                       changelog; no top folder
#   Dralvo-VERSION-windows-symbols.zip  the DLLs' debug information
#   SHA256SUMS                          for sha256sum -c
# Two builds of one commit give the same bytes (cmake/make_release.cmake).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dralvo_arch x64)
  set(dralvo_other_arch x86)
  set(dralvo_other_tree mingw32)
else()
  set(dralvo_arch x86)
  set(dralvo_other_arch x64)
  set(dralvo_other_tree mingw64)
endif()

# The other architecture's stripped DLL and its debug information come from
# its own build tree (module/CMakeLists.txt puts them under release/), and a
# package without them is no package: their absence fails the packaging.
set(DRALVO_OTHER_ARCH_RELEASE "${PROJECT_BINARY_DIR}/../${dralvo_other_tree}/release"
    CACHE PATH "The ${dralvo_other_arch} build's release/ folder, to package beside this build's")

# The guide, as this build serves: every enterprise number in it is the
# build's (in identifiers and in the text), and a line under its title names
# the version. The source keeps the default, 32473.
set(dralvo_guide_source ${PROJECT_SOURCE_DIR}/install/README-Windows.txt)
set(dralvo_guide ${PROJECT_BINARY_DIR}/package-files/README-Windows.txt)
file(READ ${dralvo_guide_source} guide)
dralvo_enterprise_number_in(guide)
# file(READ) drops the carriage returns: the guide, a Windows text file,
# gets its CRLF line ends back.
string(REPLACE "\n" "\r\n" guide "${guide}")
set(version_line "Version ${PROJECT_VERSION}, enterprise number ${AgentEnterpriseNumber}\r\n")
# The line goes under the title and its underline, or first if there is none.
string(REGEX MATCH "^[^\r\n]*\r\n=+\r\n" title "${guide}")
string(LENGTH "${title}" title_length)
string(SUBSTRING "${guide}" 0 ${title_length} head)
string(SUBSTRING "${guide}" ${title_length} -1 rest)
set(guide "${head}${version_line}${rest}")
dralvo_write_when_changed(${dralvo_guide} "${guide}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${dralvo_guide_source})

# What goes where in each ZIP: "NAME IN THE ZIP=FILE", one a line.
set(main_entries
  "CHANGELOG.md=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
  "README-Windows.txt=${dralvo_guide}"
  "install.cmd=${PROJECT_SOURCE_DIR}/install/install.cmd"
  "dll-machine.js=${PROJECT_SOURCE_DIR}/install/dll-machine.js"
  "uninstall.cmd=${PROJECT_SOURCE_DIR}/install/uninstall.cmd"
  "${dralvo_arch}/DralvoDLL.dll=${PROJECT_BINARY_DIR}/release/DralvoDLL.dll"
  "${dralvo_other_arch}/DralvoDLL.dll=${DRALVO_OTHER_ARCH_RELEASE}/DralvoDLL.dll")
if(DRALVO_MIB_FILE)
  list(APPEND main_entries "mibs/DRALVO-MIB.txt=${DRALVO_MIB_FILE}")
endif()
set(symbol_entries
  "${dralvo_arch}/DralvoDLL.dll.debug=${PROJECT_BINARY_DIR}/release/DralvoDLL.dll.debug"
  "${dralvo_other_arch}/DralvoDLL.dll.debug=${DRALVO_OTHER_ARCH_RELEASE}/DralvoDLL.dll.debug")
list(JOIN main_entries "\n" text)
file(WRITE ${PROJECT_BINARY_DIR}/package-files/windows.list "${text}\n")
list(JOIN symbol_entries "\n" text)
file(WRITE ${PROJECT_BINARY_DIR}/package-files/windows-symbols.list "${text}\n")

find_program(ZIP_PROGRAM zip)
find_program(GIT_PROGRAM git)
set(dralvo_package_dir ${PROJECT_BINARY_DIR}/package)
set(dralvo_zip_name "Dralvo-${PROJECT_VERSION}-windows")
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -DPACKAGE_DIR=${dralvo_package_dir} -DNAME=${dralvo_zip_name}
          -DLISTS=${PROJECT_BINARY_DIR}/package-files -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DZIP_PROGRAM=${ZIP_PROGRAM} -DGIT_PROGRAM=${GIT_PROGRAM}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_release.cmake
  DEPENDS DralvoDLL
  COMMENT "Making the Windows ZIPs"
  VERBATIM)
