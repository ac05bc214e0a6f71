# shellcheck shell=bash
# Shared by the scripts: installs Debian packages that are missing. A name
# such as wine32:i386 brings the i386 architecture to dpkg first.
# Services that the packages bring (snmpd, the Prometheus SNMP exporter) are
# neither started nor enabled: the builds and tests run their own, on
# 127.0.0.1. A service that was enabled before stays as it was.
ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  # As root, in one shell, so that the policy is restored however the
  # install ends.
  $sudo bash -c "$(declare -f install_without_services); install_without_services \"\$@\"" \
    install "${missing[@]}"
}

# install_without_services PACKAGE...: apt-get install, with a policy-rc.d
# that refuses every start (Debian's way to keep maintainer scripts from
# starting services) unless the machine's own already does, and the units
# the install enabled disabled again. Runs as root.
install_without_services() {
  set -euo pipefail
  local policy=/usr/sbin/policy-rc.d saved="" links_before answer=0
  exec 9>>/var/lib/apt/dralvo-packages.lock
  flock 9 # one install at a time: each would put its policy in the other's place
  [ -x "$policy" ] && { "$policy" dralvo-probe start >/dev/null 2>&1 || answer=$?; }
  if [ "$answer" -ne 101 ]; then
    # (A policy of the machine's own that refuses starts already stays untouched.)
    if [ -e "$policy" ]; then
      saved=$(mktemp "$policy.saved.XXXXXX")
      mv "$policy" "$saved"
    fi
    # shellcheck disable=SC2064 # the paths as they are now, in the trap
    trap "rm -f '$policy'; [ -z '$saved' ] || mv '$saved' '$policy'" EXIT
    printf '#!/bin/sh\n# Refuses starts while scripts/setup.sh installs.\nexit 101\n' >"$policy"
    chmod 755 "$policy"
  fi
  # What enables a unit: its links under /etc/systemd/system.
  enabled_links() { find /etc/systemd/system -type l 2>/dev/null | LC_ALL=C sort; }
  links_before=$(enabled_links)
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 \
    --no-install-recommends "$@"
  local link unit
  LC_ALL=C comm -13 <(printf '%s\n' "$links_before") <(enabled_links) | while read -r link; do
    [ -n "$link" ] || continue
    unit=${link##*/}
    if command -v systemctl >/dev/null; then
      systemctl disable --quiet "$unit"
    else
      rm -f "$link" # without systemd, what disabling a unit does
    fi
    echo "== $unit: installed, not started, not enabled (the install's link $link removed)"
  done
}
