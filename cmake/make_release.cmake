cmake_minimum_required(VERSION 3.21)
# Makes the Windows ZIPs and their SHA256SUMS in PACKAGE_DIR, the same bytes
# for the same commit wherever it is built: every file dated from the
# commit's time (SOURCE_DATE_EPOCH if set), mode 644, names in one sorted
# order, and no extra fields (owners, local time stamps) in the ZIP.
#   cmake -DPACKAGE_DIR=dir -DNAME=Dralvo-1.0.0-windows -DLISTS=dir
#         -DSOURCE_DIR=dir -DZIP_PROGRAM=zip -DGIT_PROGRAM=git -P make_release.cmake
# LISTS holds windows.list and windows-symbols.list, lines of "NAME=FILE".
if(NOT ZIP_PROGRAM)
  message(FATAL_ERROR "zip is missing (Debian's zip; scripts/setup.sh installs it)")
endif()

# The time every file in the ZIPs carries.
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
  message(WARNING "Neither SOURCE_DATE_EPOCH nor the commit gives the package a time: "
                  "its files are dated 1980-01-01")
  set(epoch 315532800)
endif()
# A ZIP cannot hold a time before 1980.
if(epoch LESS 315532800)
  set(epoch 315532800)
endif()

file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${PACKAGE_DIR})

function(make_zip list zip)
  file(STRINGS ${list} entries)
  list(SORT entries)
  set(stage ${PACKAGE_DIR}/.stage)
  file(REMOVE_RECURSE ${stage})
  set(names "")
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${zip} needs ${file} (${name}), which was not built: "
                          "build both Windows presets, mingw32 and mingw64")
    endif()
    get_filename_component(folder ${stage}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${file} ${stage}/${name})
    file(CHMOD ${stage}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND names ${name})
  endforeach()
  execute_process(COMMAND touch -d @${epoch} ${names} WORKING_DIRECTORY ${stage}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not date the files for ${zip}")
  endif()
  # zip writes local times: in UTC, every build writes the same.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q -9
                          ${PACKAGE_DIR}/${zip} ${names}
                  WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip could not make ${zip}")
  endif()
  file(REMOVE_RECURSE ${stage})
  message(STATUS "${PACKAGE_DIR}/${zip}")
endfunction()

make_zip(${LISTS}/windows.list ${NAME}.zip)
make_zip(${LISTS}/windows-symbols.list ${NAME}-symbols.zip)

set(sums "")
foreach(zip ${NAME}.zip ${NAME}-symbols.zip)
  file(SHA256 ${PACKAGE_DIR}/${zip} hash)
  string(APPEND sums "${hash}  ${zip}\n")
endforeach()
file(WRITE ${PACKAGE_DIR}/SHA256SUMS "${sums}")
