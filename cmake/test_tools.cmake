# The programs the tests run, each found once, here. A test's declaration
# hands the ones its script runs to it in its environment, under these
# variables' names (dralvo_test_tools); a suite whose tool is missing is left
# out, with the Debian package that brings it back (dralvo_leave_out). The
# tools that come with one of these (snmpget with snmpwalk), and curl and jq,
# are only looked for: the scripts run them from PATH, as any user would.

find_program(BASH_PROGRAM bash REQUIRED)
find_program(NM_TOOL nm REQUIRED)
find_program(VALGRIND valgrind)
find_program(SHELLCHECK shellcheck)

# net-snmp: the daemon, and snmpwalk for its client tools (snmpget,
# snmpbulkwalk, snmpset and snmptranslate come with it); smilint.
find_program(SNMPD snmpd PATHS /usr/sbin)
find_program(SNMPWALK snmpwalk)
find_program(SMILINT smilint)

# Prometheus: the SNMP exporter, the server and promtool, Alertmanager and
# amtool, npm for the Grafana dashboard's schema; python3 for the tests'
# own SNMP agent of check_dralvo's; curl and jq, for the HTTP APIs of every
# monitoring server.
find_program(SNMP_EXPORTER prometheus-snmp-exporter)
find_program(PROMETHEUS prometheus)
find_program(PROMTOOL promtool)
find_program(ALERTMANAGER prometheus-alertmanager)
find_program(AMTOOL amtool)
find_program(PYTHON3 python3)
find_program(NPM npm)
find_program(CURL curl)
find_program(JQ jq)

# Nagios 4 and Icinga 2 (our plugin for them runs snmpget); setfacl, for the
# plugin's test of a community file that an ACL opens to others.
find_program(NAGIOS4 nagios4 PATHS /usr/sbin)
find_program(ICINGA2 icinga2 PATHS /usr/sbin)
find_program(SETFACL setfacl)

# Zabbix: the server, the frontend's PHP with its PostgreSQL module, the
# newest PostgreSQL server, and the server's schema and the frontend.
find_program(ZABBIX_SERVER zabbix_server PATHS /usr/sbin)
find_program(PHP php)
set(PHP_PGSQL FALSE)
if(PHP)
  execute_process(COMMAND ${PHP} -m OUTPUT_VARIABLE php_modules ERROR_QUIET)
  if(php_modules MATCHES "pgsql")
    set(PHP_PGSQL TRUE)
  endif()
endif()
file(GLOB postgres_servers /usr/lib/postgresql/*/bin/postgres)
set(POSTGRES_BIN "")
if(postgres_servers)
  list(SORT postgres_servers COMPARE NATURAL)
  list(GET postgres_servers -1 postgres_server)
  get_filename_component(POSTGRES_BIN ${postgres_server} DIRECTORY)
endif()
set(ZABBIX_FILES FALSE)
if(EXISTS /usr/share/zabbix-server-pgsql/schema.sql.gz AND EXISTS /usr/share/zabbix/api_jsonrpc.php)
  set(ZABBIX_FILES TRUE)
endif()
# debootstrap, for the Debian 13 root that holds Zabbix 7.0.
find_program(DEBOOTSTRAP debootstrap PATHS /usr/sbin)

# The Windows release: its resources, its ZIPs, clones of the commit, its
# packages' tables (msiinfo, with wixl, msibuild and faketime, which
# cmake/package.cmake finds for the release itself), and its signatures,
# made with a throw-away certificate in a PFX and on SoftHSM's token.
find_program(WRESTOOL wrestool)
find_program(UNZIP_PROGRAM unzip)
find_program(ZIP_PROGRAM zip)
find_program(GIT_PROGRAM git)
find_program(MSIINFO_PROGRAM msiinfo)
find_program(OSSLSIGNCODE_PROGRAM osslsigncode)
find_program(OPENSSL_PROGRAM openssl)
find_program(SOFTHSM2_UTIL softhsm2-util)

# dralvo_test_tools(TEST VARIABLE...): the programs found above in TEST's
# environment, each under its variable's name (SNMPD=/usr/sbin/snmpd), for
# the test's script to run.
function(dralvo_test_tools test)
  foreach(variable ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${variable}=${${variable}}")
  endforeach()
endfunction()
