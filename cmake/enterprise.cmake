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

# The monitoring configurations under contrib/ are written for the default
# enterprise number, 32473. A build with another number serves another
# subtree, so it gets copies of them under build/contrib/ that name its own:
# every identifier under 1.3.6.1.4.1.32473 is rewritten to the build's number.
#   dralvo_enterprise_copy(SOURCE RESULT_VARIABLE)
# SOURCE is relative to the source tree (contrib/prometheus/snmp.yml); the
# copy's path is set in RESULT_VARIABLE, and the copy is made again whenever
# the source changes.
function(dralvo_enterprise_copy source result)
  set(input ${PROJECT_SOURCE_DIR}/${source})
  set(output ${PROJECT_BINARY_DIR}/${source})
  file(READ ${input} text)
  # Dotted and, as some formats write it, with a leading dot too: both start
  # with the same digits, so one replacement covers them.
  string(REPLACE "1.3.6.1.4.1.32473" "1.3.6.1.4.1.${AgentEnterpriseNumber}" text "${text}")
  # And a MIB module's "{ enterprises 32473 }".
  string(REPLACE "{ enterprises 32473 }" "{ enterprises ${AgentEnterpriseNumber} }" text "${text}")
  dralvo_write_when_changed(${output} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  set(${result} ${output} PARENT_SCOPE)
endfunction()
