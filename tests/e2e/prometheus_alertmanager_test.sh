#!/usr/bin/env bash
# Alertmanager's configuration as a user gets it: the guide's alertmanager
# steps merged into Debian's stock /etc/prometheus/alertmanager.yml (a copy
# of it exactly as the package installed it), which amtool then passes;
# the stock file's mail settings and its own routes are kept, and the Dralvo
# alerts, whatever their severity, go to the receiver the guide adds. (The
# fleet test proves the same file by the mails it sends.)
#   prometheus_alertmanager_test.sh CONTRIB GUIDE
# CONTRIB is the build's copy of contrib/, GUIDE the guide whose steps are
# run; with AMTOOL, the program, in the environment.
set -u
: "${AMTOOL:?}"
contrib=$(cd "$1" && pwd)
guide=$2
source "$(dirname "$0")/lib.sh"

etc=$work/etc/prometheus
mkdir -p "$etc"
copy_stock_file prometheus-alertmanager /etc/prometheus/alertmanager.yml "$etc" || exit 1
guide_steps "$guide" alertmanager | sed -e 's/^sudo //' -e "s|/etc/prometheus|$etc|g" >"$work/steps.sh"
check "the guide has its alertmanager steps" test -s "$work/steps.sh"
(cd "$contrib/.." && PATH="$(dirname "$AMTOOL"):$PATH" bash -e "$work/steps.sh") >"$work/steps.out" 2>&1
check "the guide's alertmanager steps run on the stock file and amtool passes the result" test $? -eq 0
sed "s|$etc|/etc/prometheus|g; s/^/  /" "$work/steps.out"
config=$etc/alertmanager.yml
same "the stock file's global mail settings are kept" \
  "smtp_smarthost: 'localhost:25' smtp_from: 'alertmanager@example.org'" \
  "$(grep -oE "smtp_(smarthost|from): .*" "$config" | paste -sd' ')"

# receiver LABEL...: the receiver an alert with those labels goes to.
receiver() { "$AMTOOL" config routes test --config.file="$config" "$@" 2>/dev/null; }
while read -r expected labels; do
  # shellcheck disable=SC2086 # one label a word
  same "an alert $labels goes to $expected" "$expected" "$(receiver $labels)"
done <<'CASES'
dralvo-operators alertname=DralvoTemperatureHighCritical instance=pc-01 sensor=1 severity=critical
dralvo-operators alertname=DralvoMonitorStopped instance=pc-01 severity=warning
dralvo-operators alertname=DralvoFanStopped instance=pc-01 service=files severity=critical
team-Y-pager alertname=DiskFull service=files severity=critical
team-X-mails alertname=Other
CASES
report
