# dralvo_write_when_changed(FILE TEXT): writes TEXT to FILE only when it
# differs from what is there, so that what depends on FILE is not redone at
# every configure. (file(READ) gives text without its carriage returns, so
# they are left out of the comparison.)
function(dralvo_write_when_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  string(REPLACE "\r" "" new "${text}")
  if(NOT old STREQUAL new)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

# dralvo_enterprise_number_in(VARIABLE): the text in VARIABLE as this build
# serves it: every 32473 that stands as a number of its own (in an
# identifier, 1.3.6.1.4.1.32473 or .1.3.6.1.4.1.32473, in a MIB module's
# "{ enterprises 32473 }", or in words) becomes the build's enterprise
# number; digits around it make it part of another number, which is left
# alone. Each match takes the character after the number with it, so a
# number right after another ("32473.32473") is found by the next pass.
function(dralvo_enterprise_number_in variable)
  set(text "${${variable}}")
  while(TRUE)
    string(REGEX REPLACE "(^|[^0-9])32473([^0-9]|$)" "\\1${AgentEnterpriseNumber}\\2" rewritten
           "${text}")
    if(rewritten STREQUAL text)
      break()
    endif()
    set(text "${rewritten}")
  endwhile()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# dralvo_enterprise_copy(SOURCE): the build's copy of SOURCE (relative to the
# source tree, contrib/prometheus/snmp.yml) at the same place in the build
# tree, with the build's enterprise number (above) and its version in place
# of each @VERSION@; made again whenever the source changes. A file that
# names neither is copied byte for byte (its mode too).
function(dralvo_enterprise_copy source)
  set(input ${PROJECT_SOURCE_DIR}/${source})
  set(output ${PROJECT_BINARY_DIR}/${source})
  file(READ ${input} text)
  string(FIND "${text}" 32473 at)
  string(FIND "${text}" @VERSION@ version_at)
  if(at EQUAL -1 AND version_at EQUAL -1)
    configure_file(${input} ${output} COPYONLY)
    return()
  endif()
  dralvo_enterprise_number_in(text)
  string(REPLACE @VERSION@ ${PROJECT_VERSION} text "${text}")
  dralvo_write_when_changed(${output} "${text}")
  # A script stays one that runs.
  if(text MATCHES "^#!")
    file(CHMOD ${output} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
endfunction()
