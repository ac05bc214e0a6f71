#!/usr/bin/env bash
# DRALVO-MIB as the tools see it: smilint finds no error in it, and
# snmptranslate names every identifier the agent can serve.
#   mib_test.sh GENERATED_MIB_DIR BASE_MIB_DIR ENTERPRISE_NUMBER
# with SMILINT, the program, in the environment.
set -u
: "${SMILINT:?}"
mibs=$1
base=$2
E=$3
source "$(dirname "$0")/../support/checks.sh"
source "$(dirname "$0")/../../scripts/netsnmp_env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/dralvo-mib.XXXXXX")
trap 'rm -rf "$work"' EXIT
isolate_net_snmp "$work"

same "smilint reports no errors" "" "$(SMIPATH="$base" "$SMILINT" -l 3 -s "$mibs/DRALVO-MIB.txt" 2>&1)"
warnings=$(SMIPATH="$base" "$SMILINT" -l 6 -s "$mibs/DRALVO-MIB.txt" 2>&1)
[ -z "$warnings" ] || echo "smilint warnings:"$'\n'"$warnings"

# Every identifier a full table can have: three counts and 32 of each reading.
oids=()
for n in 1 2 3; do oids+=(".1.3.6.1.4.1.$E.1.1.$n"); done
for group in 2 3 4 5 6 7; do
  for n in $(seq 32); do oids+=(".1.3.6.1.4.1.$E.1.$group.$n"); done
done
names=(x dralvoSensorCount dralvoTemperature dralvoFanSpeed dralvoVoltage dralvoTemperatureText
  dralvoFanSpeedText dralvoVoltageText)
translate=(snmptranslate -M "$base:$mibs" -m DRALVO-MIB)
same "snmptranslate reads the MIB without a complaint" "" \
  "$("${translate[@]}" "${oids[@]}" 2>&1 >/dev/null)"
mapfile -t lines < <("${translate[@]}" "${oids[@]}" 2>/dev/null | sed '/^$/d')
check "snmptranslate answers each of the ${#oids[@]} identifiers" test "${#lines[@]}" -eq "${#oids[@]}"
for i in "${!oids[@]}"; do
  group=$(cut -d. -f10 <<<"${oids[$i]}")
  n=$(cut -d. -f11 <<<"${oids[$i]}")
  same "${oids[$i]} has its name" "DRALVO-MIB::${names[$group]}.$n" "${lines[$i]:-}"
done
# And back: a name gives the agent's identifier.
same "name to number" ".1.3.6.1.4.1.$E.1.7.3" \
  "$("${translate[@]}" -On DRALVO-MIB::dralvoVoltageText.3 2>/dev/null)"

report
