cmake_minimum_required(VERSION 3.21)
# Makes the Windows release in PACKAGE_DIR from the files SETTINGS names
# (cmake/package.cmake writes it): the ZIPs, the Windows Installer packages
# and SHA256SUMS. The same commit gives the same bytes wherever it is built:
# every file is dated from the commit's time (SOURCE_DATE_EPOCH if set), mode
# 644, the ZIPs list their names in one sorted order with no extra fields
# (owners, local time stamps), wixl runs with its clock stopped at that time
# (it writes the time of its run into a package's summary, and a clock that
# ran on from there could cross a second between two builds), and a package's
# package code, which wixl draws at random, is made from its contents.
# With a certificate in the environment (scripts/sign.sh names the settings)
# the DLLs are signed before they are packed and the packages after; a
# signature carries the time it was made, so signed releases differ.
#   cmake -DSETTINGS=build/mingw64/package-files/release.cmake -P make_release.cmake
include(${SETTINGS})
include(${CMAKE_CURRENT_LIST_DIR}/msi_codes.cmake)

foreach(tool "ZIP_PROGRAM;zip" "WIXL_PROGRAM;wixl" "MSIBUILD_PROGRAM;msitools"
             "FAKETIME_PROGRAM;faketime" "BASH_PROGRAM;bash")
  list(GET tool 0 variable)
  list(GET tool 1 package)
  if(NOT ${variable})
    message(FATAL_ERROR "The release needs ${package} (Debian's ${package}; scripts/setup.sh "
                        "installs it)")
  endif()
endforeach()

# The time every file in the release carries.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "" AND GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(epoch "")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(WARNING "Neither SOURCE_DATE_EPOCH nor the commit gives the release a time: "
                  "its files are dated 1980-01-01")
  set(epoch 315532800)
endif()
# A ZIP cannot hold a time before 1980.
if(epoch LESS 315532800)
  set(epoch 315532800)
endif()
# (string(TIMESTAMP) gives this time, not the clock's.)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP clock "%Y-%m-%d %H:%M:%S" UTC)

file(REMOVE_RECURSE ${PACKAGE_DIR})
set(stage ${PACKAGE_DIR}/.stage)
file(MAKE_DIRECTORY ${stage})

# stage(FOLDER ENTRY...): copies each "NAME=FILE" to FOLDER/NAME, mode 644,
# dated from the commit; the names, sorted, in staged_names.
function(stage folder)
  set(entries ${ARGN})
  list(SORT entries)
  set(names "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "The release needs ${file} (${name}), which was not built: "
                          "build both Windows presets, mingw32 and mingw64")
    endif()
    get_filename_component(parent ${folder}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(COPY_FILE ${file} ${folder}/${name})
    file(CHMOD ${folder}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND names ${name})
  endforeach()
  execute_process(COMMAND touch -d @${epoch} ${names} WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not date the files in ${folder}")
  endif()
  set(staged_names ${names} PARENT_SCOPE)
endfunction()

# sign(FILE...): signs the files in place when the environment names a
# certificate, and dates them again.
set(signing OFF)
if(NOT "$ENV{DRALVO_SIGN_PKCS12}$ENV{DRALVO_SIGN_PKCS11_MODULE}" STREQUAL "")
  set(signing ON)
endif()
function(sign)
  if(NOT signing)
    return()
  endif()
  execute_process(COMMAND ${BASH_PROGRAM} ${SOURCE_DIR}/scripts/sign.sh ${ARGN}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Signing failed: nothing of the release is left")
  endif()
  execute_process(COMMAND touch -d @${epoch} ${ARGN})
endfunction()

function(make_zip folder zip)
  # zip writes local times: in UTC, every build writes the same.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9
                          ${PACKAGE_DIR}/${zip} ${ARGN}
                  WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip could not make ${zip}")
  endif()
  message(STATUS "${PACKAGE_DIR}/${zip}")
endfunction()

# The DLLs, signed (if at all) once, for the ZIP and the packages alike.
set(binaries "")
foreach(arch x64 x86)
  list(APPEND binaries "${arch}/DralvoDLL.dll=${DLL_${arch}}"
       "${arch}/DralvoMsiActions.dll=${ACTIONS_${arch}}"
       "${arch}/dralvo-sensors.exe=${SENSORS_${arch}}"
       "${arch}/dralvo-relay.exe=${RELAY_${arch}}")
endforeach()
stage(${stage}/binaries ${binaries})
list(TRANSFORM staged_names PREPEND ${stage}/binaries/ OUTPUT_VARIABLE to_sign)
sign(${to_sign})

set(documents
  "CHANGELOG.md=${SOURCE_DIR}/CHANGELOG.md"
  "LICENSE.txt=${SOURCE_DIR}/LICENSE"
  "README-Windows.txt=${GUIDE}"
  "mibs/DRALVO-MIB.txt=${MIB}")
set(name Dralvo-${VERSION})

stage(${stage}/zip ${documents}
  "dll-machine.js=${SOURCE_DIR}/install/dll-machine.js"
  "install.cmd=${SOURCE_DIR}/install/install.cmd"
  "uninstall.cmd=${SOURCE_DIR}/install/uninstall.cmd"
  "x64/DralvoDLL.dll=${stage}/binaries/x64/DralvoDLL.dll"
  "x64/dralvo-sensors.exe=${stage}/binaries/x64/dralvo-sensors.exe"
  "x86/DralvoDLL.dll=${stage}/binaries/x86/DralvoDLL.dll"
  "x86/dralvo-sensors.exe=${stage}/binaries/x86/dralvo-sensors.exe")
make_zip(${stage}/zip ${name}-windows.zip ${staged_names})
stage(${stage}/symbols
  "x64/DralvoDLL.dll.debug=${DEBUG_x64}"
  "x86/DralvoDLL.dll.debug=${DEBUG_x86}")
make_zip(${stage}/symbols ${name}-windows-symbols.zip ${staged_names})

# The rollback actions of Dralvo.wxs, as a condition on the CustomAction
# table: each <CustomAction> element whose Execute is "rollback", whatever
# the order of its attributes.
file(READ ${SOURCE_DIR}/install/msi/Dralvo.wxs wxs)
string(REGEX MATCHALL "<CustomAction [^>]*>" elements "${wxs}")
set(rollback_actions "")
foreach(element ${elements})
  if(element MATCHES "Execute=\"rollback\"" AND element MATCHES " Id=\"([^\"]+)\"")
    if(rollback_actions)
      string(APPEND rollback_actions " OR ")
    endif()
    string(APPEND rollback_actions "`Action` = '${CMAKE_MATCH_1}'")
  endif()
endforeach()
if(NOT rollback_actions)
  message(FATAL_ERROR "Dralvo.wxs names no rollback action: the patch after wixl would match none")
endif()

set(packages "")
foreach(arch x64 x86)
  set(files ${stage}/msi-${arch})
  stage(${files} ${documents}
    "DralvoDLL.dll=${stage}/binaries/${arch}/DralvoDLL.dll"
    "DralvoMsiActions.dll=${stage}/binaries/${arch}/DralvoMsiActions.dll"
    "dralvo-sensors.exe=${stage}/binaries/${arch}/dralvo-sensors.exe"
    "dralvo-relay.exe=${stage}/binaries/${arch}/dralvo-relay.exe")
  dralvo_product_code(${arch} ${VERSION} ${ENTERPRISE_NUMBER} product_code)
  set(package ${PACKAGE_DIR}/${name}-${arch}.msi)
  # (wixl finds a file only by a name relative to where it runs.)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${FAKETIME_PROGRAM} -f ${clock}
                          ${WIXL_PROGRAM} -a ${arch} -D Arch=${arch} -D Version=${VERSION}
                          -D ProductCode=${product_code} -D UpgradeCode=${DRALVO_UPGRADE_CODE}
                          -D Files=. -o ${package} ${SOURCE_DIR}/install/msi/Dralvo.wxs
                  WORKING_DIRECTORY ${files} RESULT_VARIABLE failed)
  # What wixl leaves out: the DLL's version in the File table, where Windows
  # Installer looks for it when it decides whether to replace a file; and
  # the type of every action Dralvo.wxs marks Execute="rollback" (wixl makes
  # them immediate, which runs them at once: here they are rollback-only,
  # in-script, as Local System, and their result ignored); and the
  # conditions of the sensor service's component, installed only with a
  # SOURCE, and of its relay's, only with SOURCE=relay.
  if(NOT failed)
    execute_process(COMMAND ${MSIBUILD_PROGRAM} ${package} -q
                            "UPDATE `File` SET `Version` = '${DLL_VERSION}', `Language` = '1033' WHERE `File` = 'DralvoDLL.dll'"
                            -q "UPDATE `CustomAction` SET `Type` = 3393 WHERE ${rollback_actions}"
                            -q "UPDATE `Component` SET `Condition` = 'SOURCE' WHERE `Component` = 'SensorService'"
                            -q "UPDATE `Component` SET `Condition` = 'SOURCE = \"relay\"' WHERE `Component` = 'SensorRelay'"
                    RESULT_VARIABLE failed)
  endif()
  # The package code names these bytes, with wixl's code set to zeros
  # first; and the summary names the platform.
  set(platform Intel)
  if(arch STREQUAL x64)
    set(platform x64)
  endif()
  set(name_and_author "Dralvo SNMP extension agent" Tellwyn)
  if(NOT failed)
    execute_process(COMMAND ${MSIBUILD_PROGRAM} ${package} -s ${name_and_author} "${platform};1033"
                            "{00000000-0000-0000-0000-000000000000}"
                    RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    file(SHA256 ${package} contents)
    dralvo_msi_code("Package ${contents}" package_code)
    execute_process(COMMAND ${MSIBUILD_PROGRAM} ${package} -s ${name_and_author} "${platform};1033"
                            "${package_code}"
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "wixl or msibuild could not make ${package}")
  endif()
  execute_process(COMMAND touch -d @${epoch} ${package})
  list(APPEND packages ${package})
  message(STATUS "${package}")
endforeach()
sign(${packages})
file(REMOVE_RECURSE ${stage})

set(sums "")
foreach(file ${name}-windows.zip ${name}-windows-symbols.zip ${name}-x64.msi ${name}-x86.msi)
  file(SHA256 ${PACKAGE_DIR}/${file} hash)
  string(APPEND sums "${hash}  ${file}\n")
endforeach()
file(WRITE ${PACKAGE_DIR}/SHA256SUMS "${sums}")
if(signing)
  message(STATUS "Signed: the DLLs, their packages' custom actions, and the packages")
else()
  message(STATUS "Not signed (scripts/sign.sh says how to sign the release)")
endif()
