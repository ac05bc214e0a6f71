#!/usr/bin/env bash
# The pages a person gets from Zabbix: a real Zabbix server, with the
# frontend's API, set up as the guide says (the template imported, the
# stock Email media type pointed at a real SMTP server on 127.0.0.1, the
# stock Admin given that media, the stock action "Report problems to Zabbix
# administrators" enabled: the guide's own lines), watches machines of their
# own, each with its publisher and snmpd, side by side. Each machine is one
# case: a fault is made and undone, and the mails received for it are
# compared with the table of verdicts (verdicts.txt) that every monitoring
# system's test reads.
#   zabbix_pages_test.sh BIN TEMPLATE GUIDE              Debian 12's Zabbix 6.0
#   zabbix_pages_test.sh BIN TEMPLATE GUIDE ROOT_CACHE   Zabbix 7.0, in the Debian 13 root
#                                                        that debian13_zabbix_root.sh keeps
# The server runs with its shipped settings (the times in which it finds an
# agent that stopped answering unavailable, its configuration cache's sync),
# but for the number of its processes; new hosts and discovered items are
# read at once by the runtime command the guide gives. The machines whose
# outage order is the case (a stopped monitor, a silent agent), and the one
# whose monitor publishes no sensors, keep every shipped macro; the others
# shorten the times named in their row, through the template's macros.
# shellcheck disable=SC2016 # Zabbix writes its user macros {$NAME}: in single quotes, as they are
set -u
BIN=$(cd "$1" && pwd)
template=$2
guide=$3
zabbix_root_cache=${4:-}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/zabbix_lib.sh"
source "$(dirname "$0")/mail.sh"
source "$(dirname "$0")/verdicts.sh"
trap 'stop_zabbix; stop_all; rm -rf "$work"' EXIT

# --- the machines --------------------------------------------------------------

# Each machine's readings are a hwmon folder that its publisher reads anew
# every second (millidegrees, RPM, millivolts); set NAME INPUT VALUE changes
# one, unset NAME INPUT takes it away (a sensor that vanishes when the
# monitor restarts).
declare -A machine_port machine_publisher machine_snmpd host_of
hwmon_of() { echo "$work/hwmon-$1/hwmon0"; }
set_reading() { echo "$3" >"$(hwmon_of "$1")/$2_input.new" && mv "$(hwmon_of "$1")/$2_input.new" "$(hwmon_of "$1")/$2_input"; }
unset_reading() { rm -f "$(hwmon_of "$1")/$2_input"; }
start_monitor() {
  on_machine "$1" start_publisher --hwmon "$(dirname "$(hwmon_of "$1")")" || return 1
  machine_publisher[$1]=$publisher_pid
}
stop_monitor() { stop_one "${machine_publisher[$1]}"; }
restart_monitor() { stop_monitor "$1" && start_monitor "$1"; }
# The monitor started again with nothing to publish: the agent answers, its
# three counts 0.
publish_no_sensors() {
  stop_monitor "$1" && on_machine "$1" start_publisher || return 1
  machine_publisher[$1]=$publisher_pid
}
stop_agent() { kill -STOP "${machine_snmpd[$1]}"; }
resume_agent() { kill -CONT "${machine_snmpd[$1]}"; }
start_machine() { # start_machine NAME INPUT VALUE...
  local name=$1
  shift
  mkdir -p "$(hwmon_of "$name")"
  echo board >"$(hwmon_of "$name")/name"
  while [ $# -gt 0 ]; do set_reading "$name" "$1" "$2" && shift 2; done
  start_monitor "$name" && on_machine "$name" start_snmpd || return 1
  machine_port[$name]=$port
  machine_snmpd[$name]=$snmpd_pid
}

# The cases, one machine each, a case of the table of verdicts
# (verdicts.txt): its readings, the host macros it shortens (none: the
# shipped ones), and below, its steps; the table gives the mails expected.
quick=('{$DRALVO.INTERVAL}' 10s '{$DRALVO.DISCOVERY.INTERVAL}' 30s)
declare -A readings macros
readings[monitor]="temp1 45500 fan1 980 in1 12100"
macros[monitor]=""
readings[agent]="temp1 45500 fan1 980 in1 12100"
macros[agent]=""
readings[both]="temp1 45500 fan1 980"
macros[both]="${quick[*]} {\$DRALVO.NODATA.TIME} 30s {\$DRALVO.AGENT.TIME} 30s"
readings[hot]="temp1 75000 fan1 980"
macros[hot]="${quick[*]} {\$DRALVO.TEMP.TIME} 1m {\$DRALVO.TEMP.CRIT.TIME} 30s"
readings[fan]="temp1 45500 fan1 980 fan2 1200"
macros[fan]="${quick[*]} {\$DRALVO.FAN.TIME} 30s"
readings[order]="temp1 45500 fan1 980 fan2 0"
macros[order]="${quick[*]} {\$DRALVO.FAN.TIME} 30s"
readings[nosens]="temp1 45500 fan1 980"
macros[nosens]=""
cases=(monitor agent both hot fan order nosens)
declare -A case_of=([monitor]=monitor [agent]=agent [both]=monitor-then-agent [hot]=ladder [fan]=fan
  [order]=swapped [nosens]=no-sensors)

for name in "${cases[@]}"; do
  # shellcheck disable=SC2086 # the readings are words
  start_machine "$name" ${readings[$name]} || exit 1
done
step "${#cases[@]} machines, each its publisher and snmpd"

start_mail_sink "$work/mail" || exit 1
start_database || exit 1
start_zabbix_server || exit 1
start_frontend || exit 1
api_login || exit 1
step "a mail server, the database, the Zabbix server and its API (Zabbix $zabbix_version)"
system="Zabbix ${zabbix_version%.*}"
verdicts=$(verdicts "$system") || exit 1

check "the template imports with the guide's configuration.import parameters" import_template "$template" "$guide"
[ -n "$template_id" ] || exit 1

# The guide's notification step, its API calls as it writes them, for the
# test's mail server and a person's address.
mail_to=oncall@dralvo.test
notification_steps=$(guide_steps "$guide" zabbix-notifications)
check "the guide gives the notification step" test -n "$notification_steps"
while read -r method params; do
  [ -n "$method" ] || continue
  params=${params//SMTP_SERVER/127.0.0.1}
  params=${params//SMTP_PORT/$mail_port}
  params=${params//HELO_DOMAIN/dralvo.test}
  params=${params//FROM_ADDRESS/zabbix@dralvo.test}
  params=${params//TO_ADDRESS/$mail_to}
  check "the guide's $method" api "$method" "$params" >/dev/null
done <<<"$notification_steps"
step "the template and the guide's notification step"

# The stock database's own host, "Zabbix server", is watched through a
# Zabbix agent that this test does not run: disabled, so that it pages
# nobody.
stock_host=$(api host.get '{"output": ["hostid"], "filter": {"host": "Zabbix server"}}' | jq -r '.[0].hostid // empty')
[ -z "$stock_host" ] || api host.update "$(jq -n --arg h "$stock_host" '{hostid: $h, status: 1}')" >/dev/null
for name in "${cases[@]}"; do
  # shellcheck disable=SC2086 # the macros are words
  host_of[$name]=$(add_host "pc-$name" "${machine_port[$name]}" ${macros[$name]})
  [ -n "${host_of[$name]}" ] || exit 1
done
# As the guide says: the server reads the new hosts at its next
# configuration sync, or at once with config_cache_reload; then "Execute
# now" on each discovery rule finds the sensors, and the items they make
# are read from the next sync on (or at once, with the command again).
check "the server reads its configuration again (config_cache_reload)" zabbix_runtime config_cache_reload
rules=$(api discoveryrule.get "$(jq -n --argjson hosts "$(printf '%s\n' "${host_of[@]}" | jq -R . | jq -sc .)" \
  '{hostids: $hosts, output: ["itemid"]}')")
# The sync is a moment: the rules are asked for again until each one has
# made its items.
discovered() {
  api task.create "$(jq -c '[.[] | {type: 6, request: {itemid: .itemid}}]' <<<"$rules")" >/dev/null
  sleep 2
  local name
  for name in "${cases[@]}"; do
    [ "$(api item.get "$(jq -n --arg h "${host_of[$name]}" '{hostids: $h, countOutput: true,
      filter: {flags: 4}}')" | jq -r .)" -gt 0 ] || return 1
  done
}
wait_for 120 "every machine's sensors discovered through Execute now" discovered || exit 1
check "the server reads the discovered items (config_cache_reload)" zabbix_runtime config_cache_reload
first_values() {
  local name
  for name in "${cases[@]}"; do
    jq -e '[.[] | select(.status == "0" and (.key_ | startswith("dralvo.temperature[")))
      | .lastclock != "0"] | all and length > 0' <<<"$(items_of "${host_of[$name]}")" >/dev/null || return 1
  done
}
wait_for 150 "every machine's first readings" first_values || exit 1
step "the hosts, their sensors through Execute now, and their first readings"

# --- the cases, side by side -----------------------------------------------------

# Each case is a list of steps, "N COMMAND...": once N mails have come for
# its host (for N 0, at once), COMMAND runs and the case goes on to its next
# step; "N" alone ends the case once N mails have come.
declare -A case_steps case_at case_since
case_steps[monitor]="0 stop_monitor monitor
1 start_monitor monitor
2"
case_steps[agent]="0 stop_agent agent
1 resume_agent agent
2"
case_steps[both]="0 stop_monitor both
1 stop_agent both
2 resume_agent both
3 start_monitor both
4"
case_steps[hot]="1 set_reading hot temp1 90000
2 set_reading hot temp1 75000
3 set_reading hot temp1 40000
4"
case_steps[fan]="0 set_reading fan fan2 0
1 vanish_fan
2 fan_rediscovered_at_0
3 set_reading fan fan2 1200
4"
case_steps[order]="0 swap_fans
1 reorder_fans
2 set_reading order fan2 980
3"
case_steps[nosens]="0 publish_no_sensors nosens
1 restart_monitor nosens
2"
# The fan's case: fan 2 vanishes (the monitor restarts without it), is
# found lost by a discovery, and comes back still at 0.
vanish_fan() { unset_reading fan fan2 && restart_monitor fan; }
fan_lost() {
  jq -e '.[] | select(.key_ == "dralvo.fan[2]") | .itemDiscovery.ts_delete != "0"' \
    <<<"$(items_of "${host_of[fan]}")" >/dev/null
}
fan_rediscovered_at_0() {
  wait_for 90 "fan 2 found lost by a discovery" fan_lost || return 1
  set_reading fan fan2 0 && restart_monitor fan
}

# The sensors' order's case: the monitor restarts with its fans swapped (fan
# 1, which turned, reads 0; fan 2, an empty header when discovered, turns),
# and the guide's way out is taken: fan 1's item disabled, fan 2's enabled;
# then fan 2 stops, and turns again.
swap_fans() { set_reading order fan1 0 && set_reading order fan2 980 && restart_monitor order; }
item_of() { jq -r --arg k "$2" '.[] | select(.key_ == $k) | .itemid' <<<"$(items_of "${host_of[$1]}")"; }
fan2_read() {
  jq -e '.[] | select(.key_ == "dralvo.fan[2]") | .lastvalue == "980"' \
    <<<"$(items_of "${host_of[order]}")" >/dev/null
}
reorder_fans() {
  api item.update "$(jq -n --arg id "$(item_of order 'dralvo.fan[1]')" '{itemid: $id, status: 1}')" >/dev/null &&
    api item.update "$(jq -n --arg id "$(item_of order 'dralvo.fan[2]')" '{itemid: $id, status: 0}')" >/dev/null &&
    zabbix_runtime config_cache_reload &&
    wait_for 120 "fan 2's item, enabled, read" fan2_read &&
    set_reading order fan2 0
}

# The mails a person got, one line each in arrival order: "HOST | SUBJECT",
# the host read from the mail's "Host:" line, and "Resolved in 1m 2s:"
# written "Resolved:".
mails() {
  /usr/bin/python3 - "$work/mail" <<'PYTHON'
import email, email.header, glob, os, re, sys
def decoded(value):
    return " ".join(str(email.header.make_header(email.header.decode_header(value or ""))).split())
files = glob.glob(os.path.join(sys.argv[1], "new", "*")) + glob.glob(os.path.join(sys.argv[1], "cur", "*"))
for path in sorted(files, key=lambda f: (os.stat(f).st_mtime_ns, os.path.basename(f))):
    with open(path, "rb") as mail:
        message = email.message_from_binary_file(mail)
    body = message.get_payload(decode=True).decode("utf-8", "replace")
    host = re.search(r"^Host: (.*?)\r?$", body, re.M)
    subject = re.sub(r"^Resolved in [^:]*:", "Resolved:", decoded(message["Subject"]))
    print(host.group(1) if host else "?", "|", subject)
PYTHON
}
mails_of() { mails | awk -v host="pc-$1" -F' [|] ' '$1 == host { print $2 }'; }
# How many mails have come for each host, as "pc-NAME COUNT" lines in
# $mail_counts, read once for a pass over the cases.
count_mails() { mail_counts=$(mails | awk -F' [|] ' '{ n[$1]++ } END { for (h in n) print h, n[h] }'); }
mail_count_of() { awk -v host="pc-$1" '$1 == host { n = $2 } END { print n + 0 }' <<<"$mail_counts"; }

# One pass over the cases: each one whose awaited mails have come takes its
# step. Succeeds once every case has ended.
cases_step() {
  local name step count action left=0
  count_mails
  for name in "${cases[@]}"; do
    step=$(sed -n "$((${case_at[$name]} + 1))p" <<<"${case_steps[$name]}")
    read -r count action <<<"$step"
    [ -n "$count" ] || continue
    [ "$(mail_count_of "$name")" -ge "$count" ] || {
      left=$((left + 1))
      continue
    }
    [ -n "$action" ] || continue
    left=$((left + 1))
    echo "  $(date -u +%T) pc-$name: $action (after $count mails, $((SECONDS - ${case_since[$name]})) s on the step)"
    # shellcheck disable=SC2086 # the step's command and its words
    if ! $action; then
      echo "FAIL: pc-$name: $action failed"
      failures=$((failures + 1))
    fi
    case_at[$name]=$((${case_at[$name]} + 1)) case_since[$name]=$SECONDS
  done
  [ "$left" -eq 0 ]
}
# Where a case stands when the wait gives up.
cases_waiting() {
  local name
  count_mails
  for name in "${cases[@]}"; do
    echo "  pc-$name: step $((${case_at[$name]} + 1)), $(mail_count_of "$name") mails so far"
  done
}
for name in "${cases[@]}"; do case_at[$name]=0 case_since[$name]=$SECONDS; done
if ! wait_for 600 "every case's mails" cases_step; then
  cases_waiting
  failures=$((failures + 1))
fi
# Long enough for a late mail, one more than expected, to come.
sleep 30
step "the cases"

# --- the verdicts ----------------------------------------------------------------

# Expected, in the table's Zabbix column: every mail of each host, in
# order. One fault, one page, and
# one recovery when it is undone: a stopped monitor pages for the monitor
# alone (its readings' problems depend on it); a silent agent for the agent
# alone (not the monitor: the agent's uptime no longer comes), with the
# shipped times; an agent that stops after the monitor pages for itself,
# with no "resolved" for the monitor before it; a hot sensor pages high,
# then critical, then the critical's recovery and at last the high one's
# (the high problem, held back while the critical one is open, stays
# open); a fan that stops pages, its recovery comes when it vanishes, and
# it pages again when it comes back still at 0 (it turned before: it is
# not taken for an empty header); fans that swap places page for the one
# that now reads 0, as a dead fan would (Zabbix knows sensors by their
# index), and once the guide's way out is taken, the turning fan pages when
# it stops; a monitor that publishes no sensors pages for that alone (not
# as stopped: its counts still come), and its recovery comes with its
# sensors again.
#
# expected_mails NAME: the subjects the table gives the case, in order.
expected_mails() {
  awk -F'|' -v id="${case_of[$1]}" '$1 == id' <<<"$verdicts" | sort -t'|' -k2,2n | cut -d'|' -f3
}
# actual_verdict SYSTEM CASE N SUBJECT: the Nth mail of the case's host,
# and after its last row, the mails that came beyond it.
actual_verdict() {
  local name mails
  for name in "${cases[@]}"; do [ "${case_of[$name]}" != "$2" ] || break; done
  mails=$(mails_of "$name")
  if [ "$3" -eq "$(expected_mails "$name" | grep -c .)" ]; then
    sed -n "$3,\$p" <<<"$mails" | paste -sd'|' | sed 's/|/; then: /g'
  else
    sed -n "$3p" <<<"$mails"
  fi | grep . || echo "no mail"
}
echo "the mails received, to $mail_to:"
mails | sed 's/^/  /'
for name in "${cases[@]}"; do
  same "pc-$name: the mails expected" "$(expected_mails "$name")" "$(mails_of "$name")"
done
same "every mail to the address the guide's step gave, and none for another host" \
  "$(mails | wc -l) to $mail_to" "$(mail_lines "$work/mail" | awk -F' [|] ' -v to="$mail_to" '
    $1 == to || $1 == "<" to ">"' | wc -l) to $mail_to"

# A temperature hot from its first value waits {$DRALVO.TEMP.TIME} (1m) of
# readings before its high problem opens, as a longer-watched one does.
hot_first=$(api history.get "$(jq -n --arg h "${host_of[hot]}" --arg i "$(jq -r '.[] |
  select(.key_ == "dralvo.temperature[1]") | .itemid' <<<"$(items_of "${host_of[hot]}")")" '{hostids: $h,
  itemids: $i, history: 0, sortfield: "clock", sortorder: "ASC", limit: 1, output: ["clock"]}')" |
  jq -r '.[0].clock // 0')
hot_opened=$(api event.get "$(jq -n --arg h "${host_of[hot]}" '{hostids: $h, source: 0, object: 0,
  value: 1, search: {name: "Temperature 1 is high"}, sortfield: ["clock"], output: ["clock"]}')" |
  jq -r '.[0].clock // 0')
echo "pc-hot: first reading at $hot_first, its high problem opened at $hot_opened ($((hot_opened - hot_first)) s later)"
check "pc-hot: the high problem waits a full minute of readings from the first" \
  test "$hot_opened" -ge $((hot_first + 60))

# A monitor that publishes no sensors pages once its counts have read 0 for
# {$DRALVO.NOSENSORS.TIME} (2m) since the last one that was not 0, or, if
# the server never counted a sensor (the monitor stopped publishing before
# its counts were first read), since its first count; 119 s, as the clocks
# are whole seconds.
nosens_opened=$(api event.get "$(jq -n --arg h "${host_of[nosens]}" '{hostids: $h, source: 0, object: 0,
  value: 1, search: {name: "publishes no sensors"}, sortfield: ["clock"], output: ["clock"]}')" |
  jq -r '.[0].clock // 0')
nosens_counts=$(api history.get "$(jq -n --arg h "${host_of[nosens]}" --argjson till "$nosens_opened" \
  --argjson i "$(jq -c '[.[] | select(.key_ == "dralvo.count[temperature]" or .key_ == "dralvo.count[fan]")
    | .itemid]' <<<"$(items_of "${host_of[nosens]}")")" '{hostids: $h, itemids: $i, history: 3,
  time_till: $till, sortfield: "clock", sortorder: "ASC", output: ["clock", "value"]}')")
nosens_since=$(jq -r '([.[] | select(.value != "0")] | last | .clock) // (first | .clock) // 0' <<<"$nosens_counts")
echo "pc-nosens: its counts read 0 since $nosens_since ($(jq -r 'map(.value) | join(" ")' <<<"$nosens_counts")),"\
  "its problem opened at $nosens_opened ($((nosens_opened - nosens_since)) s later)"
check "pc-nosens: the problem waits 2m of counts at 0" test "$nosens_opened" -ge $((nosens_since + 119))

verdicts_report "$system" actual_verdict
echo "the test took ${SECONDS} s"
stop_zabbix
if [ "$failures" -gt 0 ]; then
  echo "the Zabbix server's log, its last lines:"
  grep -v 'supported\|error reason' "$work/zabbix/server.log" | tail -n 40
fi
finish
