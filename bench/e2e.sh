#!/usr/bin/env bash
# Through a real snmpd on 127.0.0.1: the agent serving 195 rows, beside a
# pass_persist script serving the same values and snmpd's own objects, all
# walked with GETBULK and asked GETs of 50 names in interleaved rounds; then
# snmpd's resident memory over many requests to the agent.
#   bench/e2e.sh BIN ENTERPRISE_NUMBER [ROUNDS [REQUESTS]]
#   bench/e2e.sh --smoke BIN ENTERPRISE_NUMBER     each case once, checked
set -euo pipefail

smoke=false
if [ "${1:-}" = --smoke ]; then
  smoke=true
  shift
fi
BIN=$(cd "$1" && pwd)
E=$2
rounds=${3:-31}
requests=${4:-200000}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-bench.XXXXXX")
source "$here/../scripts/stack.sh"
trap 'stop_all; rm -rf "$work"' EXIT

# 32 readings of each kind, in the publisher's file format, for both.
readings=$work/readings.txt
for n in $(seq 0 31); do
  printf 'temp %d.%02d\nfan %d\nvolt %d.%02d\n' $((30 + n)) $((n * 3)) $((800 + 17 * n)) \
    $((n / 4)) $((n * 7 % 100))
done >"$readings"
start_publisher --file "$readings"
pass_root=.1.3.6.1.3.1234
start_snmpd --conf "pass_persist $pass_root /usr/bin/perl $here/pass_persist.pl $pass_root $readings"

if $smoke; then
  "$BIN/snmp_bench" --smoke "$peer" ".1.3.6.1.4.1.$E" "$pass_root"
  "$BIN/snmp_bench" --memory "$peer" ".1.3.6.1.4.1.$E" "$snmpd_pid" 100
  exit 0
fi
"$BIN/snmp_bench" "$peer" ".1.3.6.1.4.1.$E" "$pass_root" "$rounds"
"$BIN/snmp_bench" --memory "$peer" ".1.3.6.1.4.1.$E" "$snmpd_pid" "$requests"
