#!/usr/bin/env bash
# Installs from Debian's packages (Debian 12) what the builds and the tests
# use and the machine lacks: the compilers and CMake, GoogleTest, the
# MinGW-w64 cross compilers, Wine (64- and 32-bit), net-snmp and its tools,
# smitools, valgrind, clang with its fuzzer, Google Benchmark, curl,
# ShellCheck, nlohmann-json (the sensor service's JSON parser), and what
# makes, signs and checks the Windows release (zip, unzip, icoutils, git,
# wixl and msitools, faketime, osslsigncode and
# openssl, and SoftHSM with OpenSSL's PKCS#11 engine for the signing test);
# and the monitoring systems whose configurations the tests prove: the
# Prometheus server with its SNMP exporter and Alertmanager (Node.js and
# npm check the Grafana dashboard against Grafana's published schema), Nagios 4 and Icinga 2 with the
# monitoring plugins their stock configurations use (mailutils gives
# Nagios the mail program it needs without a mail server), aiosmtpd, the
# SMTP server on 127.0.0.1 that receives the tests' notifications, a Zabbix server
# with PostgreSQL and the frontend's PHP, debootstrap for the Debian 13 root
# that holds Zabbix 7.0 for its test (and the Debian 12 root that holds
# Cacti for its, with openssl, which signs the Cacti package the build
# makes), collectd with libesmtp6 for its mails, and jq for their answers.
# The services these packages bring (snmpd, the exporter, Prometheus,
# Icinga 2, Nagios 4, Zabbix, PostgreSQL, collectd) are neither started nor enabled: a
# policy-rc.d that refuses starts during the install (unless the machine's
# own refuses them already; it is restored after), and the units the install
# enabled disabled again; one enabled before stays so.
# scripts/test.sh runs it first.
#   scripts/setup.sh               everything
#   scripts/setup.sh native        only what the Linux builds and their tests need
#   scripts/setup.sh native-win64  the Linux builds and the 64-bit Windows one,
#                                  without the monitoring systems
#   scripts/setup.sh soak          the Linux and both Windows builds, and
#                                  stress-ng, which keeps every core busy
#                                  while scripts/soak.sh measures
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/packages.sh
source scripts/script_helpers.sh

native=(cmake ninja-build g++ googletest libgtest-dev valgrind snmpd snmp libsnmp-dev smitools
  clang libclang-rt-14-dev libbenchmark-dev perl prometheus-snmp-exporter curl shellcheck acl
  nlohmann-json3-dev)
monitoring=(prometheus prometheus-alertmanager python3 jq monitoring-plugins-standard nagios4-core
  mailutils python3-aiosmtpd icinga2 zabbix-server-pgsql postgresql zabbix-frontend-php php-pgsql php8.2-cgi
  php8.2-cli debootstrap collectd libesmtp6 openssl)
# A Node.js of the machine's own that brings its npm stays as it is.
command -v npm >/dev/null || monitoring+=(nodejs npm)
windows=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-x86-64-dev wine64
  wine32:i386 zip unzip icoutils git wixl msitools faketime osslsigncode openssl
  softhsm2 libengine-pkcs11-openssl)
# Only the soak uses it; no test does.
soak=(stress-ng)

# The 64-bit Windows build and Wine, without the 32-bit pieces.
windows64=()
for package in "${windows[@]}"; do
  case "$package" in
  *i686* | *:i386) ;;
  *) windows64+=("$package") ;;
  esac
done

case "${1:-all}" in
all) ensure_packages "${native[@]}" "${monitoring[@]}" "${windows[@]}" ;;
native) ensure_packages "${native[@]}" "${monitoring[@]}" ;;
native-win64) ensure_packages "${native[@]}" "${windows64[@]}" ;;
soak) ensure_packages "${native[@]}" "${windows[@]}" "${soak[@]}" ;;
-h | --help)
  print_help "$0"
  ;;
*)
  echo "setup: unknown argument '$1' (try --help)" >&2
  exit 2
  ;;
esac
