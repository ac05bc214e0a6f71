#!/usr/bin/env bash
# The Nagios 4 and Icinga 2 configurations of contrib/nagios as users install
# them, against agents behind real snmpds (the plugin check_dralvo alone has
# a test of its own, check_dralvo_test.sh):
# - Debian's stock /etc/nagios4 and /etc/icinga2, copied from the packages'
#   files as they are installed, with the guide's steps applied (its own
#   lines, read from the guide) and only the test's own folders in place of
#   the system's, checked by `nagios4 -v` and `icinga2 daemon -C`;
# - a real Nagios 4 and a real Icinga 2 on them, side by side, notifications
#   on, watching seven machines (the demo's sample readings; a fan header
#   without a fan and no voltages; one fan, one temperature; one listed while
#   its monitor is stopped; one whose monitor publishes no sensors; one
#   listed with its sensor service's table, whose readings page under the
#   names it gives; one whose agent stops after its monitor) through
#   every case: all quiet, a hot sensor and a fan that stop, a stopped
#   hardware monitor, an agent that does not answer, one reading above the
#   critical threshold, a critical confirmed, a reading that cools and hovers
#   below its threshold, recovery, and problems not yet confirmed; each
#   service's state as expected, and the pages a person gets, the mails the
#   stock notification commands send to an SMTP server of the test's own, as
#   the table of verdicts (verdicts.txt) says;
# - check_dralvo's listings of machines at fault: one whose monitor is
#   stopped or whose agent is silent, listed with its host, agent and
#   monitor, a warning and exit 1; a stopped fan kept, and a turning one
#   listed after the monitor swapped its fans, through --previous;
# - the community, the test's own and the only one the machines accept, in
#   the argv of no snmpget the plugin runs nor of the plugin itself, for
#   both servers and for the plugin's listings.
#   nagios_icinga_test.sh BIN CONTRIB DEMO
# CONTRIB is the build's copy of contrib/ (the guide, README.md, and the
# nagios folder), DEMO scripts/demo.sh (for its sample readings); NAGIOS4 and
# ICINGA2, the programs, are in the environment.
set -u
: "${NAGIOS4:?}" "${ICINGA2:?}"
BIN=$(cd "$1" && pwd)
contrib=$(cd "$2" && pwd)
demo=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/mail.sh"
source "$(dirname "$0")/verdicts.sh"

guide=$contrib/README.md
plugin=$contrib/nagios/check_dralvo
chmod +x "$plugin"

# The machines' community, which their snmpds alone accept.
community=dralvo-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')

# snmpget as the plugin finds it first on its PATH, $work/argv/WHO/snmpget
# for the plugin's listings (direct), Nagios 4 (nagios) and Icinga 2
# (icinga), each recording every run's arguments and those of the plugin
# that ran it in that folder's argv.log (recording_snmpget, lib.sh).
for who in direct nagios icinga; do recording_snmpget "$work/argv/$who" || exit 1; done
# The plugin alone: its private folders go to a folder of the test's, which
# it must leave empty.
plugin_tmp=$work/plugin-tmp
mkdir "$plugin_tmp"
plugin_alone() { PATH=$work/argv/direct:$PATH TMPDIR=$plugin_tmp "$plugin" "$@"; }

# Machines of their own (stack.sh's on_machine), each its publisher and snmpd
# with a shared-memory folder of their own: machine_port[NAME] is where its
# agent answers. $snmpd_conf, if set, is one more line for the snmpd.
declare -A machine_port machine_publisher machine_snmpd
start_machine() { # start_machine NAME PUBLISHER_OPTION...
  local name=$1
  shift
  on_machine "$name" start_publisher "$@" &&
    on_machine "$name" start_snmpd --community "$community" ${snmpd_conf:+--conf "$snmpd_conf"} || return 1
  machine_port[$name]=$port
  machine_publisher[$name]=$publisher_pid
  machine_snmpd[$name]=$snmpd_pid
}
republish() { # republish NAME [OPTION...]: these readings now; none: stopped
  local name=$1
  shift
  [ -z "${machine_publisher[$name]}" ] || stop_one "${machine_publisher[$name]}"
  machine_publisher[$name]=""
  [ $# -gt 0 ] || return 0
  on_machine "$name" start_publisher "$@" || return 1
  machine_publisher[$name]=$publisher_pid
}

# --- Debian's stock configurations and the guide's steps ---------------------

# copy_stock PACKAGE FOLDER COPY: the package's files under FOLDER (as dpkg -L
# lists them) into COPY, and each of its configuration files checked against
# the checksum dpkg keeps of it: the stock file, not one edited since.
copy_stock() {
  local package=$1 folder=$2 copy=$3 path sum changed=""
  mkdir -p "$copy"
  while read -r path; do
    case $path in "$folder"/*) ;; *) continue ;; esac
    if [ -d "$path" ] && ! [ -L "$path" ]; then
      mkdir -p "$copy${path#"$folder"}"
    else
      cp -P "$path" "$copy${path#"$folder"}" || return 1
    fi
  done < <(dpkg -L "$package")
  while read -r path sum _; do
    case $path in "$folder"/*) ;; *) continue ;; esac
    [ "$(md5sum <"$copy${path#"$folder"}")" = "$sum  -" ] || changed+=" $path"
  done < <(dpkg-query -W -f='${Conffiles}\n' "$package")
  [ -z "$changed" ] || { echo "not as $package installed them:$changed"; return 1; }
}

# The stock files are root's, or readable by the servers' own user only.
stock_readable=true
for path in /etc/nagios4/resource.cfg /etc/icinga2/icinga2.conf; do
  [ -r "$path" ] || stock_readable=false
done
if ! $stock_readable; then
  echo "SKIPPED: reading Debian's stock /etc/nagios4 and /etc/icinga2 takes root (or the nagios group)"
  report || exit 1
  exit 77
fi

# Both servers, started as root, run as the user the packages made; that user
# needs to reach their folders.
if [ "$(id -u)" -eq 0 ]; then
  chmod 711 "$work"
  export ICINGA2_USER=nagios ICINGA2_GROUP=nagios
else
  ICINGA2_USER=$(id -un)
  ICINGA2_GROUP=$(id -gn)
  export ICINGA2_USER ICINGA2_GROUP
fi

nagios=$work/nagios
icinga=$work/icinga
check "Debian's stock /etc/nagios4, copied as nagios4-common installed it" \
  copy_stock nagios4-common /etc/nagios4 "$nagios/etc"
check "Debian's stock /etc/icinga2, copied as icinga2-common installed it" \
  copy_stock icinga2-common /etc/icinga2 "$icinga/etc"
# The features the package's installation enabled (links it made, not files).
cp -P /etc/icinga2/features-enabled/* "$icinga/etc/features-enabled/"
mkdir -p "$nagios"/{plugins,var/rw,var/spool/checkresults,log/archives,run,tmp} \
  "$icinga"/{plugins,data/certs,cache,log,spool,run,tmp}

# Where Debian's files name the system's folders, the test's own: nagios.cfg's
# /etc/nagios4, /var/lib/nagios4, /var/log/nagios4 and /var/run/nagios4, and
# the query socket it leaves at its compiled-in place in /var/lib/nagios4;
# Icinga 2's folders through its own -D constants on the command line.
sed -i -e "s|/etc/nagios4/|$nagios/etc/|" -e "s|/var/lib/nagios4/|$nagios/var/|" \
  -e "s|/var/log/nagios4/|$nagios/log/|" -e "s|/var/run/nagios4/|$nagios/run/|" \
  "$nagios/etc/nagios.cfg"
echo "query_socket=$nagios/var/rw/nagios.qh" >>"$nagios/etc/nagios.cfg"
icinga_defines=(-DNodeName=dralvo-test -DDataDir="$icinga/data" -DCacheDir="$icinga/cache"
  -DLogDir="$icinga/log" -DSpoolDir="$icinga/spool" -DInitRunDir="$icinga/run"
  -DPidPath="$icinga/run/icinga2.pid" -DStatePath="$icinga/data/icinga2.state"
  -DModAttrPath="$icinga/data/modified-attributes.conf" -DObjectsPath="$icinga/cache/icinga2.debug"
  -DVarsPath="$icinga/cache/icinga2.vars" -DConfigDir="$icinga/etc" -DZonesDir="$icinga/etc/zones.d")

[ "$(id -u)" -ne 0 ] || chown -R nagios:nagios "$nagios" "$icinga"

# The machines the servers watch: the demo's own sample readings (which must
# raise nothing); a fan header without a fan, and no voltages; one fan and
# one temperature; one whose monitor is stopped when it is listed; one whose
# monitor publishes no sensors.
demo_readings=$(sed -n '/^readings=(/,/)/p' "$demo" | tr -d '()\n' | sed 's/^readings=//; s/--drift//')
# shellcheck disable=SC2086 # the options are words
start_machine pc-01 $demo_readings || exit 1
start_machine pc-02 --temp 40 --fan 1180 --fan 0 || exit 1
start_machine pc-03 --temp 40 --fan 900 || exit 1
start_machine pc-04 --temp 45 || exit 1
republish pc-04 || exit 1
start_machine pc-05 || exit 1
# One more, listed with its sensor service's table: its readings named.
start_machine pc-06 --temp 40 --temp 45 --fan 1200 || exit 1
# One whose monitor stops, and then its agent too.
start_machine pc-07 --temp 40 --fan 900 || exit 1
step "seven machines"

# steps_for NAME FOLDER: the commands of the guide's steps NAME, with the
# test's folders in place of the system's, and the first machine's agent and
# the machines' community in place of the example's.
steps_for() {
  guide_steps "$guide" "$1" |
    sed -e "s|/usr/local/lib/nagios/plugins|$2/plugins|g" -e "s|/etc/nagios4|$nagios/etc|g" \
      -e "s|/etc/icinga2|$icinga/etc|g" -e "s|^nagios4 |$NAGIOS4 |" -e "s|^icinga2 |$ICINGA2 |" \
      -e "s|--host 192.0.2.10|--host 127.0.0.1 --port ${machine_port[pc-01]}|" -e "s|\\bpublic\\b|$community|g"
}
# run_steps WHAT STEPS EDIT: runs them from the top of the build tree, which
# holds the build's copy of contrib/ as the repository does, listing the
# further machines as it lists the first one (the plugin's snmpget recorded
# as the plugin alone's); then EDIT, and last the last step, the check.
run_steps() {
  local what=$1 steps=$2 edit=$3 line name
  [ -n "$steps" ] || { echo "FAIL: no steps for $what in $guide"; return 1; }
  printf '   %s\n' "${steps//$'\n'/$'\n'   }"
  sed '$d' <<<"$steps" | while IFS= read -r line; do
    printf '%s\n' "$line"
    [[ $line == *" list-"*"--name pc-01 "* ]] || continue
    for name in pc-02 pc-03 pc-04 pc-05 pc-07; do
      line=${line//pc-01/$name}
      printf '%s\n' "${line/--port ${machine_port[pc-01]}/--port ${machine_port[$name]}}"
      line=${line//$name/pc-01}
    done
  done | (cd "$contrib/.." && PATH=$work/argv/direct:$PATH bash -e) || return 1
  $edit
  tail -n 1 <<<"$steps" | (cd "$contrib/.." && bash -e)
}
nagios_steps=$(steps_for nagios "$nagios")
icinga_steps=$(steps_for icinga "$icinga")
printf -v icinga_options ' %q' -c "$icinga/etc/icinga2.conf" "${icinga_defines[@]}"
icinga_steps=${icinga_steps//daemon -C/daemon -C$icinga_options}

# The edits before the check: the test's folders in place of the system's
# for the plugin and the Nagios community file, the machines' community in
# Icinga's; and the guide's own: a voltage given its nominal (the first
# machine's third voltage, the demo's 12 V rail), after which it alarms, and
# the listing of a machine listed while its monitor is stopped moved in place
# all the same.
nominal=$(awk '{ for (i = 1; i < NF; i++) if ($i == "--volt" && ++n == 3) printf "%.0f", $(i + 1) }' \
  <<<"$demo_readings")
edit_nagios() {
  sed -i "s|/usr/local/lib/nagios/plugins|$nagios/plugins|" "$nagios/etc/conf.d/dralvo-commands.cfg"
  sed -i "s|/etc/nagios4/|$nagios/etc/|" "$nagios/etc/conf.d/dralvo-services.cfg"
  sed -i "/service_description     Voltage 3\$/a\\    _NOMINAL                $nominal" \
    "$nagios/etc/conf.d/pc-01.cfg"
  mv "$nagios/etc/conf.d/pc-04.cfg.new" "$nagios/etc/conf.d/pc-04.cfg"
  list_named nagios "$nagios/etc"
}
edit_icinga() {
  sed -i -e "s|/usr/local/lib/nagios/plugins|$icinga/plugins|" \
    -e "s|vars.snmp_community = \"public\"|vars.snmp_community = \"$community\"|" \
    "$icinga/etc/conf.d/dralvo-icinga2.conf"
  sed -i "s/\(vars.dralvo_voltages\[\"3\"\] = { sensor = 3\) }/\1, nominal = $nominal }/" \
    "$icinga/etc/conf.d/pc-01.conf"
  mv "$icinga/etc/conf.d/pc-04.conf.new" "$icinga/etc/conf.d/pc-04.conf"
  list_named icinga "$icinga/etc"
}

# pc-06's table, as its sensor service keeps it (CRLF, as Windows copies
# it), copied beside the server's configuration, and the guide's step that
# lists the machine with it.
list_named() { # list_named SERVER ETC
  local steps
  sed 's/$/\r/' >"$2/pc-06.table" <<'TABLE'
temperature 1: CPU (Tctl/Tdie) (HWiNFO "CPU [#0]: AMD Ryzen 7 7700X"), key "hwinfo 0xF0000400.0 CPU (Tctl/Tdie)"
temperature 2: CPU Core #1 (LibreHardwareMonitor "AMD Ryzen 7 7700X"), key "lhm /amdcpu/0/temperature/2"
fan speed 1: CPU (HWiNFO "Board"), key "hwinfo 0xE0002000.1 CPU"
TABLE
  steps=$(steps_for "$1-names" "$work/$1")
  [ -n "$steps" ] || { echo "FAIL: no steps for $1-names in $guide"; return 1; }
  steps=${steps//pc-01/pc-06}
  printf '%s\n' "${steps/--port ${machine_port[pc-01]}/--port ${machine_port[pc-06]}}" |
    (cd "$contrib/.." && PATH=$work/argv/direct:$PATH bash -e)
}

echo "== the guide's steps for Nagios 4, on Debian's stock /etc/nagios4:"
verified=$(run_steps "Nagios 4" "$nagios_steps" edit_nagios 2>&1)
printf '%s\n' "$verified" | grep -A30 '^Running pre-flight' | sed 's/^/   /'
check "nagios4 -v passes the stock configuration with the guide's steps" \
  grep -q 'Things look okay' <<<"$verified"
same "nagios4 -v: no warning, no error" "Total Warnings: 0,Total Errors:   0" \
  "$(grep '^Total' <<<"$verified" | paste -sd,)"
echo "== the guide's steps for Icinga 2, on Debian's stock /etc/icinga2:"
validated=$(run_steps "Icinga 2" "$icinga_steps" edit_icinga 2>&1)
grep -v '^\[.*information/ConfigItem' <<<"$validated" | sed 's/^/   /'
check "icinga2 daemon -C passes the stock configuration with the guide's steps" \
  grep -q 'Finished validating the configuration file' <<<"$validated"
for output in "$verified" "$validated"; do
  same "the guide's listing warns of the machine listed while its monitor is stopped" \
    "check_dralvo: pc-04 is listed without its readings (the hardware monitor is stopped (the agent answers, with no readings)): list it again once its hardware monitor publishes them" \
    "$(grep '^check_dralvo: ' <<<"$output")"
done
same "the listing says why pc-02's second fan header has no service" \
  "# Fan 2 reads 0 RPM: no fan on that header, so it is left out." \
  "$(grep 'Fan 2' "$nagios/etc/conf.d/pc-02.cfg")"
step "the guide's steps on both stock configurations, and their checks"

# --- both servers ------------------------------------------------------------

# What the test adds to watch them (none of it the guide's): Icinga 2's API,
# as `icinga2 api setup` would enable it, with a user and certificate of the
# test's own, to force checks and read their results.
ln -s ../features-available/api.conf "$icinga/etc/features-enabled/api.conf"
"$ICINGA2" pki new-cert --cn dralvo-test --key "$icinga/data/certs/dralvo-test.key" \
  --cert "$icinga/data/certs/dralvo-test.crt" >"$icinga/pki.log" 2>&1 ||
  { cat "$icinga/pki.log"; exit 1; }
cp "$icinga/data/certs/dralvo-test.crt" "$icinga/data/certs/ca.crt"
# The API user's password, made here and kept out of command lines.
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf 'object ApiUser "dralvo-test" {\n  password = "%s"\n  permissions = [ "*" ]\n}\n' \
  "$password" >"$icinga/etc/conf.d/api-users.conf"
(umask 077 && printf 'machine dralvo-test login dralvo-test password %s\n' "$password" >"$icinga/netrc")
# The community file stays as the guide made it, root's and the nagios
# group's, which the plugin takes from either account.
if [ "$(id -u)" -eq 0 ]; then
  chown -R nagios:nagios "$nagios" "$icinga" "$work/argv"
  chown root:nagios "$nagios/etc/dralvo-community"
fi

# The machine's mail: each server's notifications, through the stock
# notification commands' /usr/bin/mail (mailutils), reach an SMTP server of
# its own, named in a mailrc that its account reads (MAILRC).
for server in nagios icinga; do
  start_mail_sink "$work/mail-$server" || exit 1
  printf 'set sendmail=smtp://127.0.0.1:%s\n' "$mail_port" >"$work/mailrc-$server"
  chmod 644 "$work/mailrc-$server"
done

# Each server's plugins find its own snmpget wrapper first, and keep their
# private folders in the test's.
PATH=$work/argv/nagios:$PATH TMPDIR=$nagios/tmp MAILRC=$work/mailrc-nagios \
  "$NAGIOS4" "$nagios/etc/nagios.cfg" >"$nagios/out.log" 2>&1 &
nagios_pid=$!
pids+=("$nagios_pid")

api() { # api METHOD PATH [JSON [CURL_OPTION...]]: Icinga 2's answer on stdout
  local method=$1 path=$2 options=()
  shift 2
  if [ $# -gt 0 ]; then
    options=(-H 'Content-Type: application/json' -d "$1")
    shift
  fi
  curl -sSf --max-time 10 --netrc-file "$icinga/netrc" --cacert "$icinga/data/certs/ca.crt" \
    --resolve "dralvo-test:$api_port:127.0.0.1" -H 'Accept: application/json' \
    -H "X-HTTP-Method-Override: $method" -X POST "${options[@]}" "$@" \
    "https://dralvo-test:$api_port/v1/$path"
}
icinga_ready() {
  api_port=$started_port
  api GET status >/dev/null 2>&1
}
start_on_free_port 60 "Icinga 2 and its API" "$icinga/out.log" icinga_ready 'Cannot bind|Could not bind' \
  env "PATH=$work/argv/icinga:$PATH" "TMPDIR=$icinga/tmp" "MAILRC=$work/mailrc-icinga" \
  "$ICINGA2" daemon -c "$icinga/etc/icinga2.conf" "${icinga_defines[@]}" -DApiBindHost=127.0.0.1 \
  "-DApiBindPort={port}" || { finish; exit 1; }
api_port=$started_port icinga_pid=$started_pid
nagios_ready() { [ -p "$nagios/var/rw/nagios.cmd" ] && [ -s "$nagios/var/status.dat" ]; }
nagios_command() { # nagios_command COMMAND...: each one, now, through its command pipe
  local now
  now=$(date +%s)
  printf "[$now] %s\n" "$@" | timeout 5 tee "$nagios/var/rw/nagios.cmd" >/dev/null
}
if ! wait_for --while "$nagios_pid" 30 "Nagios 4's command pipe and status file" nagios_ready; then
  echo "Nagios 4 did not start:"
  cat "$nagios/out.log" "$nagios/log/nagios.log"
  finish
  exit 1
fi
step "Nagios 4 and Icinga 2"

# Every Dralvo service of the machines, one "HOST/SERVICE<TAB>STATE<TAB>LAST
# CHECK<TAB>OUTPUT<TAB>PERFORMANCE DATA<TAB>REACHABLE" line each, sorted.
state_names='["OK", "WARNING", "CRITICAL", "UNKNOWN"]'
nagios_results() {
  awk -F= '
    BEGIN { split("OK WARNING CRITICAL UNKNOWN", names, " ") }
    /^servicestatus \{/ { inside = 1; delete v; next }
    inside && /^\t}/ {
      inside = 0
      if (v["host_name"] ~ /^pc-/ && v["check_command"] ~ /^check_dralvo/)
        print v["host_name"] "/" v["service_description"] "\t" names[v["current_state"] + 1] "\t" \
          v["last_check"] "\t" v["plugin_output"] "\t" v["performance_data"] "\t-"
    }
    inside { key = $1; sub(/^\t/, "", key); value = $0; sub(/^[^=]*=/, "", value); v[key] = value }
  ' "$nagios/var/status.dat" | sort
}
icinga_query='{"filter": "match(\"pc-*\", host.name) && match(\"dralvo-*\", service.check_command)",
  "attrs": ["host_name", "display_name", "last_check_result", "last_reachable"]}'
icinga_results() {
  api GET objects/services "$icinga_query" |
    jq -r --argjson names "$state_names" '.results[].attrs | [.host_name + "/" + .display_name,
      (if .last_check_result then $names[.last_check_result.state] else "PENDING" end),
      (.last_check_result.execution_start // 0),
      (.last_check_result.output // "" | rtrimstr(" ") | gsub("\n"; " / ")),
      (.last_check_result.performance_data // [] | join(" ")), .last_reachable] | @tsv' | sort
}

# The services the machines must have: one for each reading that they
# publish, but for the fan header without a fan; and each machine's own two.
services=()
for name in pc-01 pc-02 pc-03 pc-04 pc-05 pc-06 pc-07; do services+=("$name/SNMP agent" "$name/Hardware monitor"); done
for kind in temp:Temperature fan:Fan volt:Voltage; do
  for ((n = 1; n <= $(grep -o -- "--${kind%%:*} " <<<"$demo_readings" | wc -l); n++)); do
    services+=("pc-01/${kind#*:} $n")
    [ "${kind%%:*}" != temp ] || services+=("pc-01/${kind#*:} $n critical")
  done
done
services+=("pc-02/Temperature 1" "pc-02/Temperature 1 critical" "pc-02/Fan 1"
  "pc-03/Temperature 1" "pc-03/Temperature 1 critical" "pc-03/Fan 1"
  "pc-07/Temperature 1" "pc-07/Temperature 1 critical" "pc-07/Fan 1")
# pc-06's, under the names its table gives.
services+=("pc-06/Temperature 1: CPU [Tctl/Tdie]" "pc-06/Temperature 1: CPU [Tctl/Tdie] critical"
  "pc-06/Temperature 2: CPU Core #1" "pc-06/Temperature 2: CPU Core #1 critical" "pc-06/Fan 1: CPU")
sorted_services=$(printf '%s\n' "${services[@]}" | sort)
nagios_services=$(nagios_results | cut -f1)
icinga_services=$(icinga_results | cut -f1)
same "Nagios 4: the services of what each machine publishes, and no others" \
  "$sorted_services" "$nagios_services"
same "Icinga 2: the services of what each machine publishes, and no others" \
  "$sorted_services" "$icinga_services"
# Other services, or too few, and no state below could be judged.
if [ "$nagios_services" != "$sorted_services" ] || [ "$icinga_services" != "$sorted_services" ]; then
  finish
  exit 1
fi

# The state each service must show in a phase, and words its output must
# hold: STATE or STATE|WORDS. The phases, in order: quiet, faults (held for
# three rounds, so that each problem is confirmed), spike (a hot sensor above
# its critical threshold for one check), hotter (for three), cooling, hover,
# recovered, unconfirmed (new problems, for one check).
expected() { # expected PHASE HOST/SERVICE
  case "$1 $2" in
  *" pc-05/Hardware monitor") echo "WARNING|the hardware monitor publishes no sensors" ;;
  "unconfirmed pc-01/Voltage 3") echo "WARNING|7.0 % below its nominal $nominal V" ;;
  "unconfirmed pc-03/Temperature 1") echo "WARNING|86.00 °C, above 70 °C" ;;
  "unconfirmed pc-03/Temperature 1 critical") echo "CRITICAL|86.00 °C, above 85 °C" ;;
  "recovered "* | "unconfirmed "*) echo OK ;;
  *" pc-04/Hardware monitor") echo "WARNING|the hardware monitor is stopped" ;;
  "quiet "*) echo OK ;;
  "faults pc-07/Hardware monitor" | "spike pc-07/Hardware monitor") echo "WARNING|the hardware monitor is stopped" ;;
  "faults pc-07/SNMP agent" | "spike pc-07/SNMP agent") echo OK ;;
  "faults pc-07/"* | "spike pc-07/"*) echo "UNKNOWN|no reading, the hardware monitor is stopped" ;;
  *" pc-07/SNMP agent") echo "CRITICAL|the SNMP agent does not answer" ;;
  *" pc-07/Hardware monitor") echo "WARNING|the SNMP agent does not answer (no response" ;;
  *" pc-07/"*) echo "UNKNOWN|the SNMP agent does not answer" ;;
  "faults pc-03/SNMP agent") echo "CRITICAL|the SNMP agent does not answer" ;;
  "faults pc-03/"*) echo "UNKNOWN|the SNMP agent does not answer" ;;
  *" pc-01/SNMP agent") echo OK ;;
  "faults pc-01/Hardware monitor" | "spike pc-01/Hardware monitor" | "hotter pc-01/Hardware monitor")
    echo "WARNING|the hardware monitor is stopped"
    ;;
  "faults pc-01/"* | "spike pc-01/"* | "hotter pc-01/"*) echo "UNKNOWN|no reading, the hardware monitor is stopped" ;;
  *" pc-01/Hardware monitor") echo "WARNING|the hardware monitor publishes no sensors" ;;
  *" pc-01/"*) echo "UNKNOWN|the hardware monitor publishes no such sensor" ;;
  "faults pc-02/Temperature 1") echo "WARNING|72.00 °C, above 70 °C" ;;
  "faults pc-06/Temperature 1: CPU [Tctl/Tdie]") echo "WARNING|Temperature 1: CPU [Tctl/Tdie] 75.00 °C, above 70 °C" ;;
  "spike pc-02/Temperature 1") echo "WARNING|85.50 °C, above 70 °C" ;;
  "spike pc-02/Temperature 1 critical") echo "CRITICAL|85.50 °C, above 85 °C" ;;
  "hotter pc-02/Temperature 1") echo "WARNING|90.00 °C, above 70 °C" ;;
  "hotter pc-02/Temperature 1 critical") echo "CRITICAL|90.00 °C, above 85 °C" ;;
  "cooling pc-02/Temperature 1") echo "WARNING|81.00 °C, above 70 °C" ;;
  "hover pc-02/Temperature 1") echo "WARNING|69.00 °C, not yet at or below 67 °C" ;;
  *" pc-02/Fan 1") echo "CRITICAL|0 RPM, below 100 RPM" ;;
  *) echo OK ;;
  esac
}

# The pages a person gets, the subjects of the mails each server's stock
# notification commands send: for each case, what must have come by the end
# of a phase, in Nagios 4's and in Icinga 2's rows of the table of verdicts
# (verdicts.txt) (the same cases, in each system's words). Nothing else may
# come: no page for a stopped monitor's readings, none for a silent agent's
# monitor or readings, none for a problem not yet confirmed (pc-02's spike,
# pc-01's low rail, pc-03's heat in the last phase), none for the stock
# localhost (its mails are not counted). The machines whose faults are there
# from the start (pc-04, pc-05) page once by the end of faults, and may have
# before.
declare -A verdicts_of
for system in "Nagios 4" "Icinga 2"; do verdicts_of[$system]=$(verdicts "$system") || exit 1; done
phases="quiet faults spike hotter cooling hover recovered unconfirmed"

# expected_pages SYSTEM PHASE: the subjects that must have come by the end
# of PHASE, sorted.
expected_pages() {
  awk -F'|' -v phases="$phases" -v phase="$2" '
    BEGIN { n = split(phases, order, " "); for (i = 1; i <= n; i++) { rank[order[i]] = i } }
    $2 in rank && rank[$2] <= rank[phase] && $3 != "no page" { print $3 }' <<<"${verdicts_of[$1]}" | sort
}
# received_pages MAILDIR [MACHINES]: the subjects of the mails that came
# about the machines (a pattern; all of them unless given).
received_pages() { mail_lines "$1" | sed 's/^[^|]*| //' | grep -E "${2:-pc-0}" | sort; }
pages_came() { [ "$(received_pages "$1" "${3:-}" | grep -c .)" -ge "$2" ]; }

# compare_pages PHASE [MACHINES]: each server's mails about the machines
# (a pattern, all unless given) by the end of PHASE, as the table says. The
# pages that had come by the end of each phase, the first time it is
# compared, are kept for the report of the verdicts.
declare -A pages_by
compare_pages() {
  local server want
  for server in "nagios:Nagios 4" "icinga:Icinga 2"; do
    want=$(expected_pages "${server#*:}" "$1" | grep -E "${2:-pc-0}")
    wait_for 30 "${server#*:}'s $(grep -c . <<<"$want") pages, $1" \
      pages_came "$work/mail-${server%%:*}" "$(grep -c . <<<"$want")" "${2:-}"
    [ -n "${pages_by[${server#*:},$1]+set}" ] || pages_by[${server#*:},$1]=$(received_pages "$work/mail-${server%%:*}")
    same "${server#*:}: the pages a person got by the end of $1" "$want" \
      "$(received_pages "$work/mail-${server%%:*}" "${2:-}")"
  done
}
# actual_verdict SYSTEM CASE PHASE VERDICT: in the table's words, what
# SYSTEM did: the page if it had come by the end of PHASE, for "no page" the
# pages that first came in PHASE and that no row of it names, for "states"
# what the services showed.
declare -A states_after
actual_verdict() {
  local phase previous="" came
  case $4 in
  "states "*)
    echo "states ${states_after[$1,$3]:-not reached}" | sed 's/|/, /g'
    return
    ;;
  esac
  [ -n "${pages_by[$1,$3]+set}" ] || { echo "not reached"; return; }
  if [ "$4" != "no page" ]; then
    grep -qxF -- "$4" <<<"${pages_by[$1,$3]}" && echo "$4" || echo "none by the end of $3"
    return
  fi
  for phase in $phases; do
    [ "$phase" != "$3" ] || break
    previous=${pages_by[$1,$phase]-$previous}
  done
  came=$(comm -13 <(printf '%s\n' "$previous") <(printf '%s\n' "${pages_by[$1,$3]}") |
    grep -vxF -f <(awk -F'|' -v phase="$3" '$2 == phase { print $3 }' <<<"${verdicts_of[$1]}") | paste -sd';' |
    sed 's/;/; /g')
  echo "${came:-no page}"
}

# Nagios 4's hosts: "HOST<TAB>LAST CHECK" lines.
nagios_hosts() {
  awk -F= '
    /^hoststatus \{/ { inside = 1; delete v; next }
    inside && /^\t}/ { inside = 0; if (v["host_name"] ~ /^pc-/) print v["host_name"] "\t" v["last_check"] }
    inside { key = $1; sub(/^\t/, "", key); value = $0; sub(/^[^=]*=/, "", value); v[key] = value }
  ' "$nagios/var/status.dat"
}
hosts_checked_since() { [ "$(nagios_hosts | awk -F'\t' -v since="$1" '$2 >= since' | wc -l)" -ge 7 ]; }

# checked_since RESULTS SINCE: whether every service has a result from then on.
checked_since() {
  [ "$($1 | awk -F'\t' -v since="$2" '$3 >= since' | wc -l)" -ge ${#services[@]} ]
}

# compare SERVER PHASE RESULTS: every service's state as expected, and the
# words of each that has some; prints what each problem says.
compare() {
  local server=$1 phase=$2 results=$3 service want words output missing=""
  same "$server: every service's state, $phase" \
    "$(for service in "${services[@]}"; do
      want=$(expected "$phase" "$service")
      printf '%s\t%s\n' "$service" "${want%%|*}"
    done | sort)" "$(cut -f1,2 <<<"$results")"
  while IFS=$'\x1f' read -r service output; do
    want=$(expected "$phase" "$service")
    [ "$want" = OK ] || printf '   %s, %s: %s\n' "$server" "$service" "$output"
    words=${want#*|}
    [ "$words" = "$want" ] || [[ $output == *"$words"* ]] || missing+=" $service"
  done < <(awk -F'\t' '{ print $1 "\x1f" $4 }' <<<"$results")
  same "$server: each problem says what it is, $phase" "" "$missing"
}

second_reached() { [ "$(date +%s)" -ge "$1" ]; }

# round PHASE [compare]: forces every check of the machines (Nagios's hosts,
# on the agent's check, too) in both servers at the next whole second
# (Nagios's status file keeps seconds), waits for all the results, and with
# "compare" compares them and the pages that came.
round() {
  local phase=$1 since
  since=$(($(date +%s) + 1))
  wait_for 2 "the next whole second" second_reached "$since"
  check "Nagios 4 takes the forced checks, $phase" nagios_command \
    "SCHEDULE_FORCED_HOST_SVC_CHECKS;pc-0"{1,2,3,4,5,6,7}";$since" \
    "SCHEDULE_FORCED_HOST_CHECK;pc-0"{1,2,3,4,5,6,7}";$since"
  check "Icinga 2 takes the forced checks, $phase" api POST actions/reschedule-check \
    '{"type": "Service", "filter": "match(\"pc-*\", host.name)", "force": true}' -o /dev/null
  wait_for 60 "Nagios 4 checks every service, $phase" checked_since nagios_results "$since"
  wait_for 60 "Nagios 4 checks every host, $phase" hosts_checked_since "$since"
  wait_for 60 "Icinga 2 checks every service, $phase" checked_since icinga_results "$since"
  [ "${2:-}" != compare ] && return 0
  nagios_last=$(nagios_results)
  icinga_last=$(icinga_results)
  compare "Nagios 4" "$phase" "$nagios_last"
  compare "Icinga 2" "$phase" "$icinga_last"
  if [ "$phase" = quiet ]; then compare_pages "$phase" 'pc-0[123]'; else compare_pages "$phase"; fi
}

# checked_first NAME SERVICE PHASE: NAME's "SNMP agent" (Nagios 4: its host)
# or "Hardware monitor" alone checked first in both servers, once its agent
# has stopped or answers again. The agent checked first when it answers
# again, so that each server knows of it when it next judges the monitor;
# the monitor checked first when the agent stops, the order in which a
# monitor already WARNING sees the silence before the agent's own check has
# failed: it stays WARNING, and pages nothing of its own.
checked_first() {
  local since nagios_check="SCHEDULE_FORCED_SVC_CHECK;$1;$2"
  [ "$2" != "SNMP agent" ] || nagios_check="SCHEDULE_FORCED_HOST_CHECK;$1"
  since=$(($(date +%s) + 1))
  wait_for 2 "the next whole second" second_reached "$since"
  check "Nagios 4 takes the forced check of $1/$2, $3" nagios_command "$nagios_check;$since"
  check "Icinga 2 takes the forced check of $1/$2, $3" api POST actions/reschedule-check \
    "{\"type\": \"Service\", \"filter\": \"host.name == \\\"$1\\\" && service.name == \\\"$2\\\"\", \"force\": true}" \
    -o /dev/null
  if [ "$2" = "SNMP agent" ]; then
    wait_for 60 "Nagios 4 checks the host $1, $3" host_checked_since "$1" "$since"
  else
    wait_for 60 "Nagios 4 checks $1/$2, $3" service_checked_since nagios_results "$1/$2" "$since"
  fi
  wait_for 60 "Icinga 2 checks $1/$2, $3" service_checked_since icinga_results "$1/$2" "$since"
}
host_checked_since() { nagios_hosts | awk -F'\t' -v host="$1" -v since="$2" '$1 == host && $2 >= since' | grep -q .; }
service_checked_since() { $1 | awk -F'\t' -v service="$2" -v since="$3" '$1 == service && $3 >= since' | grep -q .; }

# perfdata_of RESULTS HOST/SERVICE: its performance data.
perfdata_of() { awk -F'\t' -v service="$2" '$1 == service { print $5 }' <<<"$1"; }
# parsed PERFDATA: how Icinga 2 reads it (as its metric writers do): "warn
# crit unit".
parsed() {
  "$ICINGA2" console -e "parse_performance_data(\"$1\")" 2>&1 |
    jq -r '"\(.warn) \(.crit) \(.unit)"' 2>/dev/null
}
# listed FLAVOUR NAME [OPTION...]: check_dralvo's listing of machine NAME,
# then its warnings, then its exit code.
listed() {
  local flavour=$1 name=$2 output status
  shift 2
  output=$(DRALVO_SNMP_COMMUNITY=$community plugin_alone "list-$flavour" --host 127.0.0.1 \
    --port "${machine_port[$name]}" --name "$name" "$@" 2>"$work/listing.err")
  status=$?
  printf '%s\n%s\nexit %s\n' "$output" "$(cat "$work/listing.err")" "$status"
}
# services_of LISTING: the services (Nagios) or readings (Icinga) it defines.
services_of() {
  sed -n -e 's/^    service_description *//p' -e 's/^  vars.dralvo_\([a-z]*\)s\["\([0-9]*\)"\].*/\1 \2/p' <<<"$1" |
    paste -sd,
}

echo "== all quiet: the demo's readings, a fan header without a fan; pc-04's monitor stopped, pc-05's without sensors"
round quiet compare
step "all quiet"

echo "== faults: pc-01's monitor stops, pc-02 runs warm and its fan stops, pc-03's agent stops answering"
republish pc-01 || exit 1
republish pc-02 --temp 72 --fan 0 --fan 0 || exit 1
republish pc-06 --temp 75 --temp 45 --fan 1200 || exit 1
republish pc-07 || exit 1
kill -STOP "${machine_snmpd[pc-03]}"
# Three checks: the problems confirmed (HARD), as their retries would.
round faults
round faults
round faults compare
same "Nagios and Icinga see the same performance data, pc-02/Temperature 1" \
  "$(perfdata_of "$nagios_last" "pc-02/Temperature 1")" \
  "$(perfdata_of "$icinga_last" "pc-02/Temperature 1")"
same "Icinga 2 reads a temperature's thresholds and unit, the warning's and the critical's" \
  "70 null degrees-celsius,null 85 degrees-celsius" \
  "$(parsed "$(perfdata_of "$icinga_last" "pc-02/Temperature 1")"),$(parsed "$(perfdata_of "$icinga_last" "pc-02/Temperature 1 critical")")"
step "faults, three rounds"

# A machine whose readings cannot be had is listed all the same: its host
# and its agent and monitor services, a warning, exit 1. A fan that the
# listing before watched stays, though it reads 0 now.
for flavour in nagios icinga; do
  listing=$(listed "$flavour" pc-01)
  echo "   list-$flavour, pc-01's monitor stopped:"
  awk '{ print "     " $0 }' <<<"$listing"
  same "list-$flavour: a machine whose monitor is stopped, its warning and exit code" \
    "check_dralvo: pc-01 is listed without its readings (the hardware monitor is stopped (the agent answers, with no readings)): list it again once its hardware monitor publishes them|exit 1" \
    "$(tail -n 2 <<<"$listing" | paste -sd'|')"
  listing=$(listed "$flavour" pc-03 --timeout 1)
  same "list-$flavour: a machine whose agent is silent, its warning and exit code" \
    "check_dralvo: pc-03 is listed without its readings (the SNMP agent does not answer (no response from 127.0.0.1:${machine_port[pc-03]} within 1 s, asked twice)): list it again once its hardware monitor publishes them|exit 1" \
    "$(tail -n 2 <<<"$listing" | paste -sd'|')"
done
for listing in "$nagios/etc/conf.d/pc-04.cfg" "$nagios/etc/conf.d/pc-05.cfg"; do
  same "list-nagios: $(basename "$listing"), listed with its host and its agent and monitor services" \
    "define host,SNMP agent,Hardware monitor" \
    "$(grep -e '^define host' -e 'service_description' "$listing" | sed 's/ *{$//; s/^ *service_description *//' | paste -sd,)"
done
same "list-nagios: pc-02 listed again while its fan is stopped keeps its fan" \
  "SNMP agent,Hardware monitor,Temperature 1,Temperature 1 critical,Fan 1" "$(services_of "$(listed nagios pc-02 --previous "$nagios/etc/conf.d/pc-02.cfg")")"
same "list-icinga: pc-02 listed again while its fan is stopped keeps its fan" \
  "temperature 1,fan 1" "$(services_of "$(listed icinga pc-02 --previous "$icinga/etc/conf.d/pc-02.conf")")"
same "list-nagios: pc-02 listed afresh while its fan is stopped has no fan" \
  "SNMP agent,Hardware monitor,Temperature 1,Temperature 1 critical" "$(services_of "$(listed nagios pc-02)")"
step "listings of machines at fault"

echo "== spike: pc-02 above its critical threshold for one check, pc-03's agent back"
republish pc-02 --temp 85.5 --fan 0 --fan 0 || exit 1
republish pc-06 --temp 40 --temp 45 --fan 1200 || exit 1
kill -CONT "${machine_snmpd[pc-03]}"
round spike compare
step "spike"

echo "== hotter: pc-02 below its critical threshold for one check, then above it for three; pc-07's agent stops answering"
republish pc-02 --temp 84.5 --fan 0 --fan 0 || exit 1
kill -STOP "${machine_snmpd[pc-07]}"
checked_first pc-07 "Hardware monitor" hotter
round hotter
republish pc-02 --temp 90 --fan 0 --fan 0 || exit 1
round hotter
round hotter
# Two checks above it: no critical page yet, only those of the spike (pc-07's
# agent, silent for three checks now, pages in this phase).
compare_pages spike 'pc-0[1-6]'
round hotter compare
step "hotter"

echo "== cooling: pc-02 below its critical threshold's hysteresis, pc-01's monitor publishes no sensors"
republish pc-01 || exit 1 # started again, with nothing to publish
on_machine pc-01 start_publisher || exit 1
machine_publisher[pc-01]=$publisher_pid
republish pc-02 --temp 81 --fan 0 --fan 0 || exit 1
round cooling compare
step "cooling"

echo "== hover: pc-02 a little below its warning threshold"
republish pc-02 --temp 69 --fan 0 --fan 0 || exit 1
round hover compare
same "Icinga 2: pc-01's readings wait on its hardware monitor, pc-02's do not" \
  "false true" \
  "$(awk -F'\t' '$1 ~ /^pc-01\/(Temperature|Fan|Voltage)/ { a[$6] } $1 ~ /^pc-02\/(Temperature|Fan)/ { b[$6] }
    END { for (x in a) printf "%s ", x; for (x in b) printf "%s", x }' <<<"$icinga_last")"
step "hover"

echo "== recovered: pc-02 at its hysteresis' end and its fan turning, pc-01's readings back, pc-04's monitor publishing, pc-07's agent and then its monitor back"
# shellcheck disable=SC2086 # the options are words
republish pc-01 $demo_readings || exit 1
republish pc-02 --temp 67 --fan 1000 --fan 0 || exit 1
republish pc-04 --temp 45 || exit 1
kill -CONT "${machine_snmpd[pc-07]}"
checked_first pc-07 "SNMP agent" recovered
republish pc-07 --temp 40 --fan 900 || exit 1
round recovered compare
step "recovered"

echo "== unconfirmed: a low rail on pc-01, pc-03 hot, for one check"
low=$(awk -v n="$nominal" 'BEGIN { printf "%.2f", n * 0.93 }')
# shellcheck disable=SC2046 # the options are words
republish pc-01 $(awk -v low="$low" '{ for (i = 1; i <= NF; i++) {
    if ($i == "--volt" && ++n == 3) $(i + 1) = low } print }' <<<"$demo_readings") || exit 1
republish pc-03 --temp 86 --fan 900 || exit 1
round unconfirmed compare
# What the problems of the phase before say now that they are over.
for service in "pc-01/Hardware monitor" "pc-01/Temperature 1" "pc-02/Temperature 1" "pc-03/SNMP agent"; do
  awk -F'\t' -v service="$service" -v server="Nagios 4" '$1 == service { print "   " server ", " $1 ": " $4 }' \
    <<<"$nagios_last"
  awk -F'\t' -v service="$service" -v server="Icinga 2" '$1 == service { print "   " server ", " $1 ": " $4 }' \
    <<<"$icinga_last"
done
same "Icinga 2 reads a voltage's unit" "volts" \
  "$(parsed "$(perfdata_of "$icinga_last" "pc-01/Voltage 3")" | cut -d' ' -f3)"
echo "   the pages, in the order they came:"
mail_lines "$work/mail-nagios" | grep 'pc-0' | sed 's/^/     Nagios 4: /'
mail_lines "$work/mail-icinga" | grep 'pc-0' | sed 's/^/     Icinga 2: /'
step "unconfirmed"

# A monitor that restarts with its fans in another order, listed again by
# the guide's step, with the listing before: both servers reloaded watch the
# fan that turns now, and keep the one that reads 0.
echo "== swapped: pc-02's monitor restarts with its fans in another order, listed again, both servers reloaded"
republish pc-02 --temp 40 --fan 0 --fan 1180 || exit 1
for server in nagios:cfg icinga:conf; do
  listing=$work/${server%:*}/etc/conf.d/pc-02.${server#*:}
  server=${server%:*}
  relisting=$(steps_for "$server-relist" "$work/$server")
  relisting=${relisting//pc-01/pc-02}
  (cd "$contrib/.." && PATH=$work/argv/direct:$PATH bash -e <<<"${relisting/--port ${machine_port[pc-01]}/--port ${machine_port[pc-02]}}")
  check "the guide's relisting step replaces $server's listing of pc-02" test ! -e "$listing.new"
done
kill -HUP "$nagios_pid" "$icinga_pid"
has_service() { $1 | cut -f1 | grep -qxF "$2"; }
wait_for 60 "Nagios 4 reloaded with pc-02/Fan 2" has_service nagios_results "pc-02/Fan 2"
wait_for 60 "Icinga 2 reloaded with pc-02/Fan 2" has_service icinga_results "pc-02/Fan 2"
round swapped
for server in "nagios_results:Nagios 4" "icinga_results:Icinga 2"; do
  states_after[${server#*:},swapped]=$(${server%%:*} | awk -F'\t' '$1 ~ /^pc-02\/Fan/ { print $1 " " $2 }' | paste -sd'|')
  same "${server#*:}: pc-02's fans after the swap, the one that turns watched" \
    "$(awk -F'|' '$2 == "swapped" { sub(/^states /, "", $3); gsub(/, /, "|", $3); print $3 }' <<<"${verdicts_of[${server#*:}]}")" \
    "${states_after[${server#*:},swapped]}"
done
step "swapped"

# Every snmpget the plugin ran, alone and for each server, was the wrapper's,
# and none of them, nor the plugin that ran it, had the community on its
# command line.
for who in "direct:the plugin alone" "nagios:Nagios 4" "icinga:Icinga 2"; do
  log=$work/argv/${who%%:*}/argv.log
  runs=$(grep -c '^snmpget:' "$log" 2>/dev/null)
  echo "   ${who#*:}: ${runs:-0} snmpget runs recorded"
  check "${who#*:}: the plugin runs snmpget, found first on its PATH" test "${runs:-0}" -gt 0
  # How many argvs of each process hold it.
  same "${who#*:}: the community is in no argv of snmpget or of the plugin" "" \
    "$(grep -F -e "$community" "$log" 2>/dev/null | cut -d: -f1 | sort | uniq -c)"
done
step "the community on no command line"

verdicts_report "Nagios 4" actual_verdict
verdicts_report "Icinga 2" actual_verdict

finish
