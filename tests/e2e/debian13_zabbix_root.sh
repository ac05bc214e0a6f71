#!/usr/bin/env bash
# Makes a Debian 13 root with Zabbix 7.0's server (on PostgreSQL) and its
# frontend's PHP in a folder of the tests' own, and prints the root's path.
# debootstrap takes Debian 13 from the archive the machine's own apt sources
# name; nothing of the machine's apt set-up is changed. A root made before
# with the same packages is reused as it is (the tests leave it unchanged:
# what they write is in a folder of theirs, mounted into it while they run).
# No service is started in the root as it is made. Needs root.
#   debian13_zabbix_root.sh CACHE_DIR
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
root="$cache/root"
# php8.4-cgi stands for the web server PHP would otherwise pull in (Apache):
# the tests serve the frontend with PHP's own.
packages=(zabbix-server-pgsql zabbix-frontend-php postgresql-17 php8.4-pgsql php8.4-cli php8.4-cgi)
recipe="trixie minbase ${packages[*]}"

# One maker at a time; one that waited finds the root made. Every wait here
# has a bound, so that a maker that hangs (an archive that stops answering)
# ends with a message naming what it waited for instead of at the test's
# time-out.
exec 9>"$cache/lock"
if ! flock -w 1200 9; then
  echo "debian13_zabbix_root: gave up waiting for another maker of $root: not within 1200 s" >&2
  exit 1
fi
if [ -f "$root/.dralvo-recipe" ] && [ "$(cat "$root/.dralvo-recipe")" = "$recipe" ]; then
  echo "$root"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "debian13_zabbix_root: making the root needs root (debootstrap, chroot)" >&2
  exit 1
fi
source "$(dirname "$0")/debian_archive.sh"
source "$(dirname "$0")/mount_namespace.sh"
address=$(debian_archive_address) || exit 1

new="$cache/root.new"
rm -rf "$new" "$root"
if ! timeout 900 debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
  trixie "$new" "$address" >"$cache/debootstrap.log" 2>&1; then
  echo "debian13_zabbix_root: debootstrap failed, or did not end within 900 s:" >&2
  tail -n 20 "$cache/debootstrap.log" >&2
  exit 1
fi
# Debian's way to keep the packages' scripts from starting services, and no
# PostgreSQL cluster of the package's own: the tests make theirs.
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 755 "$new/usr/sbin/policy-rc.d"
mkdir -p "$new/etc/postgresql-common/createcluster.d"
echo 'create_main_cluster = false' >"$new/etc/postgresql-common/createcluster.d/dralvo.conf"
# apt in the root, with /proc mounted in a mount namespace of its own, which
# ends with it.
cat >"$new/tmp/install.sh" <<'SCRIPT'
apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" &&
  apt-get clean
SCRIPT
# shellcheck disable=SC2016 # (the inner shell expands them)
if ! timeout 900 "${own_mount_namespace[@]}" \
  sh -c 'mount -t proc proc "$1/proc" && exec chroot "$@"' sh "$new" sh /tmp/install.sh \
  "${packages[@]}" >"$cache/install.log" 2>&1; then
  echo "debian13_zabbix_root: installing ${packages[*]} failed, or did not end within 900 s:" >&2
  tail -n 20 "$cache/install.log" >&2
  exit 1
fi
rm -f "$new/tmp/install.sh"
rm -rf "$new/var/lib/apt/lists/"*
echo "$recipe" >"$new/.dralvo-recipe"
mv "$new" "$root"
echo "$root"
