#!/usr/bin/env bash
# Makes a Debian 12 root with Cacti 1.2 (its poller, its command-line tools
# and rrdtool), MariaDB and the PHP extensions Cacti's installer checks, in a
# folder of the tests' own, and prints the root's path. Cacti's package
# configures a database and a web server of the machine's own as it is
# installed; in a root of its own it touches neither on this machine, and
# the test gives it a database of its own. debootstrap takes Debian 12 from
# the archive the machine's own apt sources name; nothing of the machine's
# apt set-up is changed. A root made before with the same packages is reused
# as it is (the test leaves it unchanged: what it writes is in a folder of
# its own, mounted into it while it runs). No service is started in the root
# as it is made. Needs root.
#   cacti_root.sh CACHE_DIR
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
root="$cache/root"
# php8.2-cgi stands for the web server PHP would otherwise pull in (Apache);
# dbconfig-no-thanks keeps the package from making a database of its own.
packages=(cacti dbconfig-no-thanks mariadb-server php8.2-cli php8.2-cgi php8.2-intl php8.2-mysql
  php8.2-snmp php8.2-gmp php8.2-ldap php8.2-gd php8.2-mbstring php8.2-xml rrdtool snmp)
recipe="bookworm minbase ${packages[*]}"

# One maker at a time; one that waited finds the root made.
exec 9>"$cache/lock"
flock 9
if [ -f "$root/.dralvo-recipe" ] && [ "$(cat "$root/.dralvo-recipe")" = "$recipe" ]; then
  echo "$root"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "cacti_root: making the root needs root (debootstrap, chroot)" >&2
  exit 1
fi
source "$(dirname "$0")/debian_archive.sh"
source "$(dirname "$0")/mount_namespace.sh"
address=$(debian_archive_address) || exit 1

new="$cache/root.new"
rm -rf "$new" "$root"
if ! debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
  bookworm "$new" "$address" >"$cache/debootstrap.log" 2>&1; then
  echo "cacti_root: debootstrap failed:" >&2
  tail -n 20 "$cache/debootstrap.log" >&2
  exit 1
fi
# Debian's way to keep the packages' scripts from starting services.
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 755 "$new/usr/sbin/policy-rc.d"
# apt in the root, with /proc mounted in a mount namespace of its own, which
# ends with it.
cat >"$new/tmp/install.sh" <<'SCRIPT'
apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" &&
  apt-get clean
SCRIPT
# shellcheck disable=SC2016 # (the inner shell expands them)
if ! "${own_mount_namespace[@]}" \
  sh -c 'mount -t proc proc "$1/proc" && exec chroot "$@"' sh "$new" sh /tmp/install.sh \
  "${packages[@]}" >"$cache/install.log" 2>&1; then
  echo "cacti_root: installing ${packages[*]} failed:" >&2
  tail -n 20 "$cache/install.log" >&2
  exit 1
fi
rm -f "$new/tmp/install.sh"
rm -rf "$new/var/lib/apt/lists/"*
echo "$recipe" >"$new/.dralvo-recipe"
mv "$new" "$root"
echo "$root"
