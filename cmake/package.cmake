# The Windows release, under the build tree's package/, made by the target
# windows_release (cmake/make_release.cmake):
#   Dralvo-VERSION-windows.zip          both stripped DLLs and sensor
#                                       services, the install scripts, the
#                                       guide, the MIB, the changelog, the
#                                       license; no top folder
#   Dralvo-VERSION-windows-symbols.zip  the DLLs' debug information
#   Dralvo-VERSION-x64.msi              the Windows Installer packages, with
#   Dralvo-VERSION-x86.msi              the same files (install/msi/Dralvo.wxs)
#   SHA256SUMS                          for sha256sum -c
# Two builds of one commit give the same bytes. With a signing certificate
# in the environment (scripts/sign.sh), the DLLs and the packages are signed.
include(${CMAKE_CURRENT_LIST_DIR}/msi_codes.cmake)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(dralvo_arch x64)
  set(dralvo_other_arch x86)
  set(dralvo_other_tree mingw32)
else()
  set(dralvo_arch x86)
  set(dralvo_other_arch x64)
  set(dralvo_other_tree mingw64)
endif()

# The other architecture's stripped DLL, its debug information and its
# package's custom actions come from its own build tree (under release/), and
# a release without them is no release: their absence fails it.
set(DRALVO_OTHER_ARCH_RELEASE "${PROJECT_BINARY_DIR}/../${dralvo_other_tree}/release"
    CACHE PATH "The ${dralvo_other_arch} build's release/ folder, to package beside this build's")

# The guide, as this build serves: every enterprise number in it is the
# build's (in identifiers and in the text), it names the packages' codes,
# and a line under its title names the version. The source keeps the
# default, 32473.
set(dralvo_guide_source ${PROJECT_SOURCE_DIR}/install/README-Windows.txt)
set(dralvo_guide ${PROJECT_BINARY_DIR}/package-files/README-Windows.txt)
file(READ ${dralvo_guide_source} guide)
dralvo_enterprise_number_in(guide)
dralvo_product_code(x64 ${PROJECT_VERSION} ${AgentEnterpriseNumber} x64_product_code)
dralvo_product_code(x86 ${PROJECT_VERSION} ${AgentEnterpriseNumber} x86_product_code)
string(REPLACE "@UPGRADE_CODE@" "${DRALVO_UPGRADE_CODE}" guide "${guide}")
string(REPLACE "@X64_PRODUCT_CODE@" "${x64_product_code}" guide "${guide}")
string(REPLACE "@X86_PRODUCT_CODE@" "${x86_product_code}" guide "${guide}")
string(REPLACE "@VERSION@" "${PROJECT_VERSION}" guide "${guide}")
# The marks of the steps the tests take from the guide (tests/e2e/lib.sh's
# guide_steps) are for them, not for the reader.
string(REGEX REPLACE "\n *<!-- steps: [^\n]* -->\n" "\n" guide "${guide}")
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

find_program(ZIP_PROGRAM zip)
find_program(GIT_PROGRAM git)
find_program(WIXL_PROGRAM wixl)
find_program(MSIBUILD_PROGRAM msibuild)
find_program(FAKETIME_PROGRAM faketime)
find_program(BASH_PROGRAM bash)

# What the release is made of, for cmake/make_release.cmake; a test that
# makes a release of its own includes this file and changes what it needs.
set(release_dir ${PROJECT_BINARY_DIR}/release)
set(other_dir ${DRALVO_OTHER_ARCH_RELEASE})
set(settings "# Written by cmake/package.cmake: what the release is made of.\n")
foreach(setting
    "PACKAGE_DIR;${PROJECT_BINARY_DIR}/package"
    "VERSION;${PROJECT_VERSION}"
    "DLL_VERSION;${PROJECT_VERSION}.0"
    "ENTERPRISE_NUMBER;${AgentEnterpriseNumber}"
    "SOURCE_DIR;${PROJECT_SOURCE_DIR}"
    "GUIDE;${dralvo_guide}"
    "MIB;${DRALVO_MIB_FILE}"
    "DLL_${dralvo_arch};${release_dir}/DralvoDLL.dll"
    "DEBUG_${dralvo_arch};${release_dir}/DralvoDLL.dll.debug"
    "ACTIONS_${dralvo_arch};${release_dir}/DralvoMsiActions.dll"
    "DLL_${dralvo_other_arch};${other_dir}/DralvoDLL.dll"
    "DEBUG_${dralvo_other_arch};${other_dir}/DralvoDLL.dll.debug"
    "ACTIONS_${dralvo_other_arch};${other_dir}/DralvoMsiActions.dll"
    "SENSORS_${dralvo_arch};${release_dir}/dralvo-sensors.exe"
    "SENSORS_${dralvo_other_arch};${other_dir}/dralvo-sensors.exe"
    "RELAY_${dralvo_arch};${release_dir}/dralvo-relay.exe"
    "RELAY_${dralvo_other_arch};${other_dir}/dralvo-relay.exe"
    "ZIP_PROGRAM;${ZIP_PROGRAM}"
    "GIT_PROGRAM;${GIT_PROGRAM}"
    "WIXL_PROGRAM;${WIXL_PROGRAM}"
    "MSIBUILD_PROGRAM;${MSIBUILD_PROGRAM}"
    "FAKETIME_PROGRAM;${FAKETIME_PROGRAM}"
    "BASH_PROGRAM;${BASH_PROGRAM}")
  list(GET setting 0 name)
  list(GET setting 1 value)
  string(APPEND settings "set(${name} \"${value}\")\n")
endforeach()
set(dralvo_release_settings ${PROJECT_BINARY_DIR}/package-files/release.cmake)
dralvo_write_when_changed(${dralvo_release_settings} "${settings}")

add_custom_target(windows_release
  COMMAND ${CMAKE_COMMAND} -DSETTINGS=${dralvo_release_settings}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_release.cmake
  DEPENDS DralvoDLL DralvoMsiActions dralvo-sensors dralvo-relay
  COMMENT "Making the Windows release"
  VERBATIM)
