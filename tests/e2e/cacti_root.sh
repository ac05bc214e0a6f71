#!/usr/bin/env bash
# Makes a Debian 12 root with Cacti 1.2 (its poller, its command-line tools
# and rrdtool), MariaDB and the PHP extensions Cacti's installer checks, in a
# folder of the tests' own, and prints the root's path (make_debian_root, in
# debian_root.sh, says how it is made and kept). Cacti's package configures a
# database and a web server of the machine's own as it is installed; in a
# root of its own it touches neither on this machine, and the test gives it a
# database of its own.
#   cacti_root.sh CACHE_DIR
set -euo pipefail
source "$(dirname "$0")/debian_root.sh"
# php8.2-cgi stands for the web server PHP would otherwise pull in (Apache);
# dbconfig-no-thanks keeps the package from making a database of its own.
make_debian_root cacti_root bookworm "$1" \
  cacti dbconfig-no-thanks mariadb-server php8.2-cli php8.2-cgi php8.2-intl php8.2-mysql \
  php8.2-snmp php8.2-gmp php8.2-ldap php8.2-gd php8.2-mbstring php8.2-xml rrdtool snmp
