#!/usr/bin/env bash
# Stands in for dralvo-service-host.exe behind a real snmpd, started by
# dralvo_host.so as "bash fake_service_host.sh" in place of Wine and the
# program. Its folder (WINEPREFIX, as dralvo_host.so sets it) holds `region`,
# the region it serves, and `mode`; it counts its starts in `starts`.
# It starts soundly until the test arms it (creates `armed`): every start
# after that behaves as `mode` says:
#   sound    answers every query with INTEGER 42 for every name
#   hang     never becomes ready
#   late     becomes ready 30 s after it starts, as an agent whose
#            SnmpExtensionInit takes that long, and is sound then
#   crash    exits with status 3 before it is ready
#   slow     answers every query soundly, each 0.9 s after it came
#   trickle  answers every query one byte every 0.3 s, never finishing
#   linger   leaves a process behind that outlives it by 3 s, as a wineserver does
# Every start writes to standard error the descriptors it holds besides its
# standard streams (bash's own, 250 and up, aside), with what each names.
set -u
dir=$WINEPREFIX
echo $$ >>"$dir/starts"
mode=$(cat "$dir/mode")
[ -e "$dir/armed" ] || mode=first

# Listed with builtins only, so that nothing of the listing's own is listed:
# the folder's handle, which the pattern opens, is closed once it has
# expanded, and a descriptor that is no longer open is no longer there.
held=()
for entry in "/proc/$$/fd/"*; do
  fd=${entry##*/}
  [ "$fd" -gt 2 ] && [ "$fd" -lt 250 ] && [ -L "$entry" ] && held+=("$fd")
done
for fd in "${held[@]}"; do
  echo "fake host: leaked descriptor $fd: $(readlink "/proc/$$/fd/$fd")" >&2
done
case "$mode" in
hang) exec sleep 1000 ;;
late) sleep 30 ;;
crash) exit 3 ;;
linger) sleep 3 & ;;
esac

echo "agent $(cat "$dir/region") fake.dll"
echo ready
# query NUMBER AGENT REQUEST COUNT, then COUNT names.
while read -r _ number _ _ count; do
  names=()
  for ((i = 0; i < count; i++)); do
    read -r name
    names+=("$name")
  done
  case "$mode" in
  slow) sleep 0.9 ;;
  trickle)
    while :; do
      printf 'a'
      sleep 0.3
    done
    ;;
  esac
  echo "answer $number 0 0 $count"
  for name in "${names[@]}"; do echo "$name integer 42"; done
done
