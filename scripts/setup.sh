#!/usr/bin/env bash
# Installs from Debian's packages (Debian 12) what the builds and the tests
# use and the machine lacks: the compilers and CMake, GoogleTest, the
# MinGW-w64 cross compilers, Wine (64- and 32-bit), net-snmp and its tools,
# smitools, valgrind, clang with its fuzzer, Google Benchmark, Prometheus
# with its SNMP exporter and jq for its answers, check_snmp
# (monitoring-plugins-standard) with Nagios 4 and Icinga 2 (mailutils gives
# Nagios the mail program it needs without a mail server), and what makes and
# checks the Windows release (zip, unzip, icoutils, git).
# scripts/test.sh runs it first.
#   scripts/setup.sh           everything
#   scripts/setup.sh native    only what the Linux builds need
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/packages.sh
source scripts/script_helpers.sh

native=(cmake ninja-build g++ googletest libgtest-dev valgrind snmpd snmp libsnmp-dev smitools
  clang libclang-rt-14-dev libbenchmark-dev perl prometheus-snmp-exporter curl prometheus jq
  monitoring-plugins-standard nagios4-core mailutils icinga2)
windows=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-x86-64-dev wine64
  wine32:i386 zip unzip icoutils git)

case "${1:-all}" in
all) ensure_packages "${native[@]}" "${windows[@]}" ;;
native) ensure_packages "${native[@]}" ;;
-h | --help)
  print_help "$0"
  ;;
*)
  echo "setup: unknown argument '$1' (try --help)" >&2
  exit 2
  ;;
esac
