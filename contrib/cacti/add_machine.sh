#!/usr/bin/env bash
# Adds a machine that runs the agent to Cacti, once the package is imported:
# a device of the "Dralvo machine" template (SNMP v2c), and a graph for each
# temperature and voltage it publishes and for each fan that turns (a fan
# header that reads 0 now has no fan on it and gets no graph). A machine
# Cacti has already is refused, and left as it is. Run it as the user
# Cacti's poller runs as (www-data on Debian). Cacti's command-line tools
# are taken from $CACTI_CLI (/usr/share/cacti/cli unless set).
#   add_machine.sh NAME [ADDRESS [PORT [COMMUNITY]]]
# ADDRESS is NAME unless given, PORT 161, COMMUNITY public.
set -euo pipefail
usage="usage: add_machine.sh NAME [ADDRESS [PORT [COMMUNITY]]]"
name=${1:?$usage}
address=${2:-$name}
port=${3:-161}
community=${4:-public}
cli=${CACTI_CLI:-/usr/share/cacti/cli}
case "$port" in
'' | *[!0-9]*)
  echo "add_machine: the port must be a number, not '$port'" >&2
  exit 2
  ;;
esac
# (Cacti's add_device.php puts the address into its SQL as it is given.)
case "$address" in
'' | *[!A-Za-z0-9.:-]*)
  echo "add_machine: '$address' is no host name or IP address" >&2
  exit 2
  ;;
esac

# listing WHAT COMMAND...: what a Cacti command-line tool lists, or, if it
# fails, what it said (its errors come on its standard output) and exit 1.
listing() {
  local what=$1 out
  shift
  if ! out=$("$@" 2>&1); then
    echo "add_machine: Cacti could not list its $what:" >&2
    echo "$out" >&2
    exit 1
  fi
  printf '%s\n' "$out"
}

# id_of NAME: the id of the line "ID<tab>NAME" of a listing on stdin.
id_of() {
  local id
  id=$(awk -F'\t' -v name="$1" '$2 == name { print $1; exit }')
  if [ -z "$id" ]; then
    echo "add_machine: Cacti has no '$1' (is the package imported?)" >&2
    return 1
  fi
  echo "$id"
}

host=$(listing devices php "$cli/add_graphs.php" --list-hosts |
  awk -F'\t' -v name="$name" '$4 == name { print $1; exit }')
# (add_device.php would change the address of a device of that name.)
if [ -n "$host" ]; then
  echo "add_machine: Cacti has $name already (device $host); its graphs are made in Cacti's pages" >&2
  exit 1
fi
template=$(listing "device templates" php "$cli/add_device.php" --list-host-templates | id_of "Dralvo machine")
out=$(php "$cli/add_device.php" --description="$name" --ip="$address" --port="$port" \
  --version=2 --community="$community" --template="$template" --avail=snmp) || true
host=$(sed -n 's/^Success - new device-id: (\([0-9]*\)).*/\1/p' <<<"$out")
if [ -z "$host" ]; then
  echo "add_machine: Cacti did not add $name:" >&2
  echo "$out" >&2
  exit 1
fi
echo "$name: device $host"

# The graphs of each kind, from the device's data queries (which Cacti ran
# as it added the device): every temperature and voltage, and the fans
# whose reading is not 0. A kind the machine does not publish (no fans on a
# fanless one) gets none.
queries=$(listing "data queries" php "$cli/add_graphs.php" --list-snmp-queries)
templates=$(listing "graph templates" php "$cli/add_graphs.php" --list-graph-templates)
for kind in Temperature Fan Voltage; do
  case "$kind" in
  Temperature) query_name="Dralvo - Temperatures" field=dralvoTemperatureReading readings='.' ;;
  Fan) query_name="Dralvo - Fans" field=dralvoFanSpeedReading readings='^[1-9]' ;;
  Voltage) query_name="Dralvo - Voltages" field=dralvoVoltageReading readings='.' ;;
  esac
  query=$(id_of "$query_name" <<<"$queries")
  graph_template=$(id_of "Dralvo - $kind" <<<"$templates")
  query_type=$(listing "query types" php "$cli/add_graphs.php" --list-query-types --snmp-query-id="$query" |
    id_of "Dralvo - $kind")
  status=0
  out=$(php "$cli/add_graphs.php" --host-id="$host" --graph-type=ds --graph-template-id="$graph_template" \
    --snmp-query-id="$query" --snmp-query-type-id="$query_type" --snmp-field="$field" \
    --snmp-value-regex="$readings") || status=$?
  if [ "$status" -ne 0 ] && grep -q '^ERROR: Could not find one of more snmp-fields' <<<"$out"; then
    echo "$name: no $kind to graph"
  elif [ "$status" -ne 0 ]; then
    echo "add_machine: Cacti did not add the graphs of $name's ${kind,,}s:" >&2
    echo "$out" >&2
    exit 1
  else
    echo "$out"
  fi
done
