# shellcheck shell=bash
# make_debian_root NAME SUITE CACHE_DIR PACKAGE...: makes a minimal Debian
# root of SUITE with PACKAGE... installed, in CACHE_DIR/root, and prints its
# path; NAME names the maker in its messages. debootstrap takes the suite from
# the archive the machine's own apt sources name; nothing of the machine's
# apt set-up is changed. A root made before with the same packages is reused
# as it is (the tests leave it unchanged: what they write is in a folder of
# theirs, mounted into it while they run). No service is started in the root
# as it is made: Debian's policy-rc.d that refuses every start is in it
# before the packages. A caller that defines prepare_root has it run with the
# new root's path before the install. Needs root to make one.
# Every wait has a bound, so that a maker that hangs (an archive that stops
# answering) ends with a message naming what it waited for instead of at
# the test's time-out.
make_debian_root() {
  local name=$1 suite=$2 cache root new recipe address
  cache=$(mkdir -p "$3" && cd "$3" && pwd)
  shift 3
  root="$cache/root"
  recipe="$suite minbase $*"
  # One maker at a time; one that waited finds the root made.
  exec 9>"$cache/lock"
  if ! flock -w 1200 9; then
    echo "$name: gave up waiting for another maker of $root: not within 1200 s" >&2
    return 1
  fi
  if [ -f "$root/.dralvo-recipe" ] && [ "$(cat "$root/.dralvo-recipe")" = "$recipe" ]; then
    echo "$root"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: making the root needs root (debootstrap, chroot)" >&2
    return 1
  fi
  source "$(dirname "${BASH_SOURCE[0]}")/debian_archive.sh"
  source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh"
  address=$(debian_archive_address) || return 1

  new="$cache/root.new"
  rm -rf "$new" "$root"
  if ! timeout 900 debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$new" "$address" >"$cache/debootstrap.log" 2>&1; then
    echo "$name: debootstrap failed, or did not end within 900 s:" >&2
    tail -n 20 "$cache/debootstrap.log" >&2
    return 1
  fi
  printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
  chmod 755 "$new/usr/sbin/policy-rc.d"
  if declare -F prepare_root >/dev/null; then prepare_root "$new"; fi
  # apt in the root, with /proc mounted in a mount namespace of its own, which
  # ends with it.
  cat >"$new/tmp/install.sh" <<'SCRIPT'
apt-get update -q &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" &&
  apt-get clean
SCRIPT
  # shellcheck disable=SC2016,SC2154 # (the inner shell expands them; own_mount_namespace is mount_namespace.sh's)
  if ! timeout 900 "${own_mount_namespace[@]}" \
    sh -c 'mount -t proc proc "$1/proc" && exec chroot "$@"' sh "$new" sh /tmp/install.sh \
    "$@" >"$cache/install.log" 2>&1; then
    echo "$name: installing $* failed, or did not end within 900 s:" >&2
    tail -n 20 "$cache/install.log" >&2
    return 1
  fi
  rm -f "$new/tmp/install.sh"
  rm -rf "$new/var/lib/apt/lists/"*
  echo "$recipe" >"$new/.dralvo-recipe"
  mv "$new" "$root"
  echo "$root"
}
