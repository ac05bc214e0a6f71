#!/usr/bin/env bash
# Stands in for dralvo-service-host.exe behind a real snmpd, started by
# dralvo_host.so as "bash fake_service_host.sh" in place of Wine and the
# program. Its folder (WINEPREFIX, as dralvo_host.so sets it) holds `region`,
# the region it serves, and `mode`; it counts its starts in `starts`.
# Its first start is always sound; later starts behave as `mode` says:
#   sound    answers every query with INTEGER 42 for every name
#   hang     never becomes ready
#   crash    exits with status 3 before it is ready
#   trickle  answers every query one byte every 0.3 s, never finishing
#   linger   leaves a process behind that outlives it by 3 s, as a wineserver does
# Every start writes to standard error the descriptors it holds besides its
# standard streams (bash's own, 250 and up, aside).
set -u
dir=$WINEPREFIX
echo $$ >>"$dir/starts"
starts=$(wc -l <"$dir/starts")
mode=$(cat "$dir/mode")
[ "$starts" -gt 1 ] || mode=first

# shellcheck disable=SC2012 # the links and their targets, as ls -l prints them
ls -l "/proc/$$/fd" | awk '$9 ~ /^[0-9]+$/ && $9 > 2 && $9 < 250 { print "fake host: leaked descriptor " $9 " " $10 " " $11 }' >&2
case "$mode" in
hang) exec sleep 1000 ;;
crash) exit 3 ;;
linger) sleep 3 & ;;
esac

echo "agent $(cat "$dir/region") fake.dll"
echo ready
while read -r query; do
  read -r -a words <<<"$query"
  # The protocol numbers its queries; older hosts' callers did not.
  if [ "${#words[@]}" -eq 4 ]; then
    head="answer ${words[1]} 0 0"
    count=${words[3]}
  else
    head="answer 0 0"
    count=${words[2]}
  fi
  names=()
  for ((i = 0; i < count; i++)); do
    read -r name
    names+=("$name")
  done
  if [ "$mode" = trickle ]; then
    while :; do
      printf 'a'
      sleep 0.3
    done
  fi
  echo "$head $count"
  for name in "${names[@]}"; do echo "$name integer 42"; done
done
