#!/usr/bin/env bash
# Fetches Debian 13's prometheus-snmp-exporter (a current release, in the
# configuration format of 0.23 and later) into a folder of the tests' own and
# prints the path of its program. apt-get downloads it against a Debian 13
# source list kept apart from the machine's, with lists and caches of its own,
# from the archive the machine's own sources name: the machine's apt set-up
# is left as it is. Once fetched, the program is reused.
#   fetch_current_exporter.sh CACHE_DIR
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
program="$cache/root/usr/bin/prometheus-snmp-exporter"
if [ -x "$program" ]; then
  echo "$program"
  exit 0
fi

source "$(dirname "$0")/debian_archive.sh"
address=$(debian_archive_address) || exit 1

apt_dir="$cache/apt"
rm -rf "$apt_dir" "$cache/root"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
echo "deb [arch=$(dpkg --print-architecture) signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $address trixie main" \
  >"$apt_dir/sources.list"
# Every file apt reads or writes is one of these; it takes no lock of the
# machine's, so that it neither waits for nor blocks another apt.
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root -q)
apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 ||
  { cat "$apt_dir/update.log" >&2; exit 1; }
(cd "$apt_dir/download" && apt-get "${apt_options[@]}" download prometheus-snmp-exporter) \
  >"$apt_dir/download.log" 2>&1 || { cat "$apt_dir/download.log" >&2; exit 1; }
dpkg -x "$apt_dir"/download/prometheus-snmp-exporter_*.deb "$cache/root"
"$program" --version >/dev/null 2>&1 ||
  { echo "fetch_current_exporter: the fetched exporter does not run" >&2; exit 1; }
rm -rf "$apt_dir/lists" "$apt_dir/cache"
echo "$program"
