#!/usr/bin/env bash
# collectd (Debian's, in the foreground) watching agents through the shipped
# configuration, taken into a copy of Debian's stock files by the guide's
# own steps: its values in its CSV files, in degrees, RPM and volts, and the
# mails its threshold plugin sends when a sensor runs hot and a fan stops,
# and once they are back.
#   collectd_test.sh BIN CONTRIB GUIDE
set -u
BIN=$1
contrib=$2
guide=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/mail.sh"

# The guide's steps, as it writes them, on copies of the stock files: the
# same commands, on a folder of the test's instead of /etc/collectd.
etc=$work/etc
mkdir -p "$etc/collectd.conf.d"
for file in collectd.conf collectd.conf.d/filters.conf collectd.conf.d/thresholds.conf; do
  copy_stock_file collectd "/etc/collectd/$file" "$etc/$(dirname "$file")" || exit 1
done
guide_steps "$guide" collectd | sed -e 's/^sudo //' -e "s|/etc/collectd|$etc|g" >"$work/steps.sh"
check "the guide has its collectd steps" test -s "$work/steps.sh"
(cd "$contrib/.." && bash -e "$work/steps.sh") >"$work/steps.out" 2>&1
check "the guide's steps run on Debian's stock files" test $? -eq 0
sed "s|$etc|/etc/collectd|g; s/^/  /" "$work/steps.out"
step "the guide's steps applied to the stock configuration"

# Two machines, each its monitor reading a hwmon folder of the test's, read
# anew every second: pc-01 with two temperatures, two fans (the second a
# header with no fan, 0 from the start) and a voltage; pc-02 the same, its
# empty header left out as the guide shows.
declare -A machine_port machine_snmpd machine_publisher
hwmon_file() { # hwmon_file MACHINE FILE VALUE: what the monitor reads next
  mkdir -p "$work/hwmon-$1/hwmon0"
  echo "$3" >"$work/hwmon-$1/hwmon0/$2.new"
  mv "$work/hwmon-$1/hwmon0/$2.new" "$work/hwmon-$1/hwmon0/$2"
}
for machine in pc-01 pc-02; do
  hwmon_file "$machine" name nct6775
  hwmon_file "$machine" temp1_input 48490
  hwmon_file "$machine" temp2_input 35000
  hwmon_file "$machine" fan1_input 1180
  hwmon_file "$machine" fan2_input 0
  hwmon_file "$machine" in1_input 12100
  on_machine "$machine" start_publisher --hwmon "$work/hwmon-$machine" &&
    on_machine "$machine" start_snmpd || exit 1
  machine_port[$machine]=$port machine_snmpd[$machine]=$snmpd_pid machine_publisher[$machine]=$publisher_pid
done
step "two machines started (publisher and snmpd each)"

# What only this test changes, past the guide: its machines in place of the
# example one, read every second; the mail server of the test's; and a
# configuration of its own around the guide's folder, with its values in
# CSV files and its log in a file, all in the test's folders.
start_mail_sink "$work/mail" || exit 1
{
  for machine in pc-01 pc-02; do
    sed -e "s|\"pc-01.example.org\"|\"$machine\"|" \
      -e "s|Address \"$machine\"|Address \"127.0.0.1:${machine_port[$machine]}\"|" \
      -e 's|Interval 60|Interval 1|' "$contrib/collectd/dralvo_machines.conf"
  done
  cat <<'EMPTY'
<Plugin threshold>
  <Host "pc-02">
    <Plugin "snmp">
      Instance "dralvo"
      <Type "fanspeed">
        Instance "2"
      </Type>
    </Plugin>
  </Host>
</Plugin>
EMPTY
} >"$etc/collectd.conf.d/dralvo_machines.conf"
sed -i -e "s|SMTPServer \"localhost\"|SMTPServer \"127.0.0.1\"|" -e "s|SMTPPort 25|SMTPPort $mail_port|" \
  "$etc/collectd.conf.d/dralvo_mail.conf"
mkdir -p "$work/collectd"
cat >"$work/collectd.conf" <<CONF
FQDNLookup false
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
TypesDB "/usr/share/collectd/types.db"
Interval 1
LoadPlugin logfile
<Plugin logfile>
  File "$work/collectd.log"
  LogLevel info
  Timestamp true
  PrintSeverity true
</Plugin>
LoadPlugin csv
<Plugin csv>
  DataDir "$work/csv"
</Plugin>
<Include "$etc/collectd.conf.d">
  Filter "*.conf"
</Include>
CONF
"${COLLECTD:-collectd}" -f -C "$work/collectd.conf" >"$work/collectd.out" 2>&1 &
collectd_pid=$!
pids+=("$collectd_pid")

# The newest value in a CSV file of collectd's: MACHINE and the value's
# path under snmp-dralvo, its type and instance (temperature-1).
csv_value() {
  local file
  file=$(find "$work/csv/$1/snmp-dralvo" -name "$2-*" 2>/dev/null | sort | tail -n 1)
  [ -n "$file" ] && tail -n 1 "$file" | awk -F, 'NR == 1 && $1 ~ /^[0-9.]+$/ { print $2 }'
}
csv_is() { # csv_is MACHINE VALUE NUMBER: whether its newest value is NUMBER
  local value
  value=$(csv_value "$1" "$2")
  [ -n "$value" ] && awk -v a="$value" -v b="$3" 'BEGIN { exit !(a - b < 0.0005 && b - a < 0.0005) }'
}
wait_for --while "$collectd_pid" 20 "collectd's first values of pc-01 and pc-02" \
  eval 'csv_is pc-01 voltage-1 12.1 && csv_is pc-02 voltage-1 12.1'
step "collectd's first values"
while read -r value expected; do
  for machine in pc-01 pc-02; do
    check "$machine: $value is $expected ($(csv_value "$machine" "$value"))" \
      csv_is "$machine" "$value" "$expected"
  done
done <<'VALUES'
temperature-1 48.49
temperature-2 35
fanspeed-1 1180
fanspeed-2 0
voltage-1 12.1
VALUES

# The mails, one line each: "SUBJECT | MESSAGE" (notify_email puts the
# threshold plugin's message on a line "Message: ").
notifications() {
  local file
  for file in "$work/mail"/new/*; do
    [ -e "$file" ] || continue
    printf '%s | %s\n' "$(sed -n 's/^Subject: //p' "$file")" "$(sed -n 's/^Message: //p' "$file")"
  done
}
# notified SEVERITY MACHINE SENSOR TEXT: whether a mail of SEVERITY is about
# MACHINE's SENSOR (fanspeed 2) and holds TEXT.
notified() {
  notifications | grep -F -- "collectd: $1 on $2 | Host $2, plugin snmp (instance dralvo) type ${3% *} (instance ${3#* }):" |
    grep -qF -- "$4"
}

# At its start, collectd sends an OKAY for each reading (from no state to
# OKAY), and a FAILURE for a header with no fan: it knows no "has turned",
# so pc-01's empty header raises one at once; pc-02's, left out, does not.
wait_for 15 "the FAILURE mail for pc-01's empty fan header" \
  notified FAILURE pc-01 "fanspeed 2" "is currently 0.000000. That is below the failure threshold of 100.000000"
check "an OKAY mail at the start for pc-02's empty header, left out" \
  notified OKAY pc-02 "fanspeed 2" "within range again"
step "the empty fan headers"

# pc-01's first sensor runs hot, its second warm, and its first fan stops;
# then all three are back.
hwmon_file pc-01 temp1_input 91000
hwmon_file pc-01 temp2_input 75000
hwmon_file pc-01 fan1_input 0
raised=(
  "FAILURE pc-01|temperature 1|is currently 91.000000. That is above the failure threshold of 85.000000"
  "WARNING pc-01|temperature 2|is currently 75.000000. That is above the warning threshold of 70.000000"
  "FAILURE pc-01|fanspeed 1|is currently 0.000000. That is below the failure threshold of 100.000000")
all_notified() { # all_notified CASE...: whether each "SEVERITY MACHINE|SENSOR|TEXT" is
  local case severity sensor text
  for case in "$@"; do
    IFS='|' read -r severity sensor text <<<"$case"
    # shellcheck disable=SC2086 # the severity and the machine
    notified $severity "$sensor" "$text" || return 1
  done
}
wait_for 20 "the mails for pc-01's hot and warm sensors and its stopped fan" all_notified "${raised[@]}"
step "a hot sensor, a warm one and a stopped fan"
hwmon_file pc-01 temp1_input 60000
hwmon_file pc-01 temp2_input 66000
hwmon_file pc-01 fan1_input 1200
okays=(
  "OKAY pc-01|temperature 1|Current value of \"value\" is 60.000000"
  "OKAY pc-01|temperature 2|Current value of \"value\" is 66.000000"
  "OKAY pc-01|fanspeed 1|Current value of \"value\" is 1200.000000")
wait_for 20 "the OKAY mails for pc-01's sensors and fan" all_notified "${okays[@]}"
step "all back"
echo "the mails, past the OKAY of each reading at the start:"
notifications | grep -v 'within range again. Current value of "value" is \(48.49\|35\|1180\|0\|12.1\)0*\.' | sed 's/^/  /'
for case in "${raised[@]}" "${okays[@]}"; do
  check "a mail: ${case//|/ }" all_notified "$case"
done
same "no mail but OKAY about pc-02" "" "$(notifications | grep -F 'on pc-02' | grep -v '^collectd: OKAY')"
same "collectd logged no error" "" "$(grep -F '[error]' "$work/collectd.log")"

# pc-01's hardware monitor stops (the agent answers, with no readings) and
# pc-02's agent stops answering: each reading that has a threshold (the
# temperatures and fans, an empty header's block included) is notified as
# no longer updated, after two intervals without it.
stop_one "${machine_publisher[pc-01]}"
stop_one "${machine_snmpd[pc-02]}"
missing() { # missing MACHINE SENSOR: whether a FAILURE mail says SENSOR is not updated
  notifications | grep -F "collectd: FAILURE on $1 |" | grep -qF "$1/snmp-dralvo/$2 has not been updated for"
}
all_missing() {
  local machine sensor
  for machine in pc-01 pc-02; do
    for sensor in temperature-1 temperature-2 fanspeed-1 fanspeed-2; do
      missing "$machine" "$sensor" || return 1
    done
  done
}
wait_for 20 "FAILURE mails for the readings of pc-01 and pc-02, no longer updated" all_missing
step "pc-01's monitor and pc-02's agent stopped"
echo "the mails of readings no longer updated:"
notifications | grep -F 'has not been updated for' | sed 's/^/  /'
for machine in pc-01 pc-02; do
  for sensor in temperature-1 temperature-2 fanspeed-1 fanspeed-2; do
    check "$machine's $sensor: a FAILURE mail, not updated" missing "$machine" "$sensor"
  done
done

finish
