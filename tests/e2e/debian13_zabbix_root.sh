#!/usr/bin/env bash
# Makes a Debian 13 root with Zabbix 7.0's server (on PostgreSQL) and its
# frontend's PHP in a folder of the tests' own, and prints the root's path
# (make_debian_root, in debian_root.sh, says how it is made and kept).
#   debian13_zabbix_root.sh CACHE_DIR
set -euo pipefail
source "$(dirname "$0")/debian_root.sh"
# No PostgreSQL cluster of the package's own: the tests make theirs.
prepare_root() {
  mkdir -p "$1/etc/postgresql-common/createcluster.d"
  echo 'create_main_cluster = false' >"$1/etc/postgresql-common/createcluster.d/dralvo.conf"
}
# php8.4-cgi stands for the web server PHP would otherwise pull in (Apache):
# the tests serve the frontend with PHP's own.
make_debian_root debian13_zabbix_root trixie "$1" \
  zabbix-server-pgsql zabbix-frontend-php postgresql-17 php8.4-pgsql php8.4-cli php8.4-cgi
