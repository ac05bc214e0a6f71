#!/usr/bin/env bash
# Installs from Debian's packages (Debian 12) what the builds and the tests
# use and the machine lacks: the compilers and CMake, GoogleTest, the
# MinGW-w64 cross compilers, Wine (64- and 32-bit), net-snmp and its tools,
# smitools, valgrind, clang with its fuzzer, Google Benchmark, and the
# Prometheus SNMP exporter.
# Also Zabbix (server, PostgreSQL, frontend) for the Zabbix template's test, and jq.
# scripts/test.sh runs it first.
#   scripts/setup.sh           everything
#   scripts/setup.sh native    only what the Linux builds need
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/packages.sh

native=(cmake ninja-build g++ googletest libgtest-dev valgrind snmpd snmp libsnmp-dev smitools
  clang libclang-rt-14-dev libbenchmark-dev perl prometheus-snmp-exporter curl
  zabbix-server-pgsql postgresql zabbix-frontend-php php-pgsql php8.2-cgi php8.2-cli jq)
windows=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-x86-64-dev wine64
  wine32:i386 zip)

case "${1:-all}" in
all) ensure_packages "${native[@]}" "${windows[@]}" ;;
native) ensure_packages "${native[@]}" ;;
-h | --help)
  sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
  ;;
*)
  echo "setup: unknown argument '$1' (try --help)" >&2
  exit 2
  ;;
esac
