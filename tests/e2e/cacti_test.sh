#!/usr/bin/env bash
# Cacti (Debian 12's, in a Debian 12 root that cacti_root.sh keeps in
# ROOT_CACHE, with a MariaDB of the test's own) from nothing to graphs of a
# machine that runs the agent: Cacti's own installer, the package of the
# build's copies imported and the machine added by the guide's steps, its
# poller run a few times (under a cap on its memory and its time), the RRDs
# holding each sensor's readings in degrees, RPM and volts, and a graph
# drawn by Cacti's own call to rrdtool. The agent (the publisher and snmpd)
# runs on this machine, outside the root, on 127.0.0.1. The root needs root
# to be made and entered: without it, the test is skipped.
#   cacti_test.sh BIN CONTRIB GUIDE ROOT_CACHE
set -u
BIN=$1
contrib=$2
guide=$3
root_cache=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: Cacti runs in a Debian 12 root, which needs root (debootstrap, chroot)"
  exit 77
fi
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/mount_namespace.sh"

cacti_root=$(bash "$here/cacti_root.sh" "$root_cache") || exit 1
step "the Debian 12 root with Cacti"

# What Cacti writes (its configuration, its RRDs and caches, its logs, the
# data queries a package brings) is in folders of the test's, mounted over
# the root's in a mount namespace of each command's own, which also sees
# $work at the same path; the cached root is left as it was.
cacti=$work/cacti
mkdir -p "$cacti/etc" "$cacti_root$work"
trap 'stop_all; rmdir "$cacti_root$work" 2>/dev/null; rm -rf "$work"' EXIT
cp -a "$cacti_root/var/lib/cacti" "$cacti/lib"
cp -a "$cacti_root/var/log/cacti" "$cacti/log"
cp -a "$cacti_root/usr/share/cacti/resource" "$cacti/resource"
# (The package's installer checks that these are there and writable.)
mkdir -p "$cacti/lib/cache/boost" "$cacti/lib/cache/mibcache" "$cacti/lib/cache/realtime" \
  "$cacti/lib/cache/spikekill"
# Each command in the root is given at most 5 minutes (timeout), but for
# the database server, which runs until the test ends.
# shellcheck disable=SC2016 # (the inner shell expands them)
in_cacti_root=("${own_mount_namespace[@]}" sh -c '
  work=$1 root=$2 && shift 2 &&
  mount --bind "$work" "$root$work" &&
  mount --bind "$work/cacti/etc" "$root/etc/cacti" &&
  mount --bind "$work/cacti/lib" "$root/var/lib/cacti" &&
  mount --bind "$work/cacti/log" "$root/var/log/cacti" &&
  mount --bind "$work/cacti/resource" "$root/usr/share/cacti/resource" &&
  mount -t proc proc "$root/proc" && exec chroot "$root" "$@"' sh "$work" "$cacti_root")
in_cacti=(timeout 300 "${in_cacti_root[@]}")
cli=/usr/share/cacti/cli

# The machine: two temperatures, three fan headers (the third with no fan on
# it: 0 from the start) and two voltages; its shared memory in a folder of
# its own (stack.sh's on_machine).
on_machine pc-01 start_publisher --temp 48.49 --temp 35.5 --fan 1180 --fan 2400 --fan 0 \
  --volt 12.1 --volt 3.33 && on_machine pc-01 start_snmpd || exit 1
step "the machine started (publisher and snmpd)"

# MariaDB, on a socket in $work only, and Cacti's database with a password
# made for this run.
sql=("${in_cacti[@]}" mariadb --socket="$work/mysql.sock")
if ! "${in_cacti[@]}" mariadb-install-db --no-defaults --user=root --datadir="$work/db" --force \
  --skip-test-db >"$work/install-db.log" 2>&1; then
  echo "FAIL: mariadb-install-db:"
  tail -n 20 "$work/install-db.log"
  exit 1
fi
"${in_cacti_root[@]}" mariadbd --no-defaults --user=root --datadir="$work/db" --socket="$work/mysql.sock" \
  --skip-networking --pid-file="$work/mysql.pid" --log-error="$work/mysql.err" >/dev/null 2>&1 &
mariadb_pid=$!
pids+=("$mariadb_pid")
sql_answers() { "${sql[@]}" -e 'SELECT 1' >/dev/null 2>&1; }
wait_for --while "$mariadb_pid" 30 "MariaDB to take connections" sql_answers || exit 1
password=$(openssl rand -hex 16)
"${sql[@]}" -e "CREATE DATABASE cacti DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
  CREATE USER cacti@localhost IDENTIFIED BY '$password';
  GRANT ALL ON cacti.* TO cacti@localhost;
  GRANT SELECT ON mysql.time_zone_name TO cacti@localhost;" &&
  "${sql[@]}" cacti <"$cacti_root/usr/share/cacti/conf_templates/cacti.sql" || exit 1
# Debian's include file for Cacti (which its package makes from its
# template with the database's settings), for this database.
(umask 077 && sed -e "s|_DBC_DBNAME_|cacti|; s|_DBC_DBSERVER_|$work/mysql.sock|" \
  -e "s|_DBC_DBUSER_|cacti|; s|_DBC_DBPASS_|$password|; s|_DBC_DBPORT_|3306|" \
  "$cacti_root/usr/share/cacti/conf_templates/debian.php.dist" >"$cacti/etc/debian.php")
step "MariaDB and Cacti's database"

# Cacti's own installer, its network automation (which would scan a /24)
# off.
"${in_cacti[@]}" php "$cli/install_cacti.php" --accept-eula --install --automationmode=0 \
  >"$work/install.log" 2>&1
check "Cacti's installer completes ($(tail -n 1 "$work/install.log"))" \
  grep -q 'Installation has now completed' "$work/install.log"
check "the installer turned the network automation off" \
  grep -q 'Updating automation network (1), mode "on" => ""' "$work/install.log"
step "Cacti installed"

# The guide's steps, as it writes them, from a copy of the build's contrib/
# (the package made from its copies, which name its enterprise number), in
# the root. Only the machine's address is the test's, and the data sources'
# profile: "1 Minute Collection", for RRDs that fill in a minute (a package
# takes the default profile, 5 minutes, as often as cron runs the poller).
mkdir -p "$work/build"
cp -a "$contrib" "$work/build/contrib"
one_minute=$("${sql[@]}" -N cacti -e "SELECT id FROM data_source_profiles WHERE name = '1 Minute Collection'")
guide_steps "$guide" cacti | sed -e 's/^sudo -u www-data //' -e 's/^sudo //' \
  -e "s|import_package.php --filename=[^ ]*|& --profile-id=$one_minute|" \
  -e "s|add_machine.sh pc-01.example.org\$|add_machine.sh pc-01 127.0.0.1 $port|" >"$work/steps.sh"
check "the guide has its Cacti steps" test -s "$work/steps.sh"
# shellcheck disable=SC2016 # (the inner shell expands them)
"${in_cacti[@]}" sh -c 'cd "$1" && bash -e "$2"' sh "$work/build" "$work/steps.sh" >"$work/steps.out" 2>&1
check "the guide's steps import the package and add the machine" test $? -eq 0
sed 's/^/  /' "$work/steps.out"
step "the package imported and the machine added"

# The graphs, one a sensor, by their titles.
titles() {
  "${sql[@]}" -N cacti -e "SELECT gtg.title_cache FROM graph_templates_graph gtg
    JOIN graph_local gl ON gl.id = gtg.local_graph_id JOIN host h ON h.id = gl.host_id
    WHERE h.description = 'pc-01' ORDER BY gtg.title_cache"
}
same "a graph for each temperature and voltage, and each fan that turns" \
  "$(printf 'pc-01 - %s\n' "Fan 1" "Fan 2" "Temperature 1" "Temperature 2" "Voltage 1" "Voltage 2")" "$(titles)"

# The guide's add_machine.sh line again, for a machine Cacti has: refused,
# and the machine left as it was.
grep 'add_machine.sh' "$work/steps.sh" >"$work/again.sh"
# shellcheck disable=SC2016 # (the inner shell expands them)
"${in_cacti[@]}" sh -c 'cd "$1" && bash "$2"' sh "$work/build" "$work/again.sh" >"$work/again.out" 2>&1
status=$?
check "add_machine.sh again, for a machine Cacti has, is refused ($(cat "$work/again.out"))" \
  test "$status" -ne 0
same "its graphs as they were" \
  "$(printf 'pc-01 - %s\n' "Fan 1" "Fan 2" "Temperature 1" "Temperature 2" "Voltage 1" "Voltage 2")" "$(titles)"

# The poller, under a cap on its memory (2 GB of address space) and its
# time, as cron runs it each 5 minutes; here three runs: one that makes the
# RRDs, one as the next minute begins, one as the minute after begins, so
# that the RRDs (a step of a minute) hold one whole minute of readings.
poll() { # poll N
  "${in_cacti[@]}" sh -c 'ulimit -v 2000000 && exec timeout 120 php /usr/share/cacti/site/poller.php --force' \
    >"$work/poller.$1.log" 2>&1
  local status=$?
  check "poller run $1 ends well (exit $status)" test "$status" -eq 0 ||
    tail -n 20 "$work/poller.$1.log" "$cacti/log/cacti.log"
}
next_minute() { sleep $((61 - $(date +%s) % 60)); }
poll 1
step "the poller, once"
next_minute
poll 2
next_minute
poll 3
step "the poller, at the start of the next two minutes"

# Each graph's data source, its RRD and what it holds: "KIND INDEX PATH".
rrds() {
  "${sql[@]}" -N cacti -e "SELECT dt.name, dl.snmp_index, dtd.data_source_path FROM data_local dl
    JOIN data_template dt ON dt.id = dl.data_template_id
    JOIN data_template_data dtd ON dtd.local_data_id = dl.id
    JOIN host h ON h.id = dl.host_id WHERE h.description = 'pc-01' ORDER BY dt.name, dl.snmp_index" |
    sed 's/^Dralvo - //; s/\t/ /g; s|<path_rra>|/var/lib/cacti/rra|'
}
# The average of the minute before the last poll, as rrdtool fetches it.
minute_value() {
  "${in_cacti[@]}" rrdtool fetch "$1" AVERAGE --start end-120 --end "$(($(date +%s) / 60 * 60))" |
    awk 'NF == 2 && $1 ~ /^[0-9]+:$/ && $2 != "-nan" && $2 != "nan" { value = $2 }
      END { if (value == "") print "none"; else printf "%.2f", value }'
}
declare -A expected=([Temperature 1]=48.49 [Temperature 2]=35.50 [Fan 1]=1180.00 [Fan 2]=2400.00
  [Voltage 1]=12.10 [Voltage 2]=3.33)
echo "the RRDs (the average of the last whole minute, and the last reading):"
while read -r kind index path; do
  value=$(minute_value "$path")
  last=$("${in_cacti[@]}" rrdtool lastupdate "$path" | awk -F': ' 'NF == 2 { printf "%.2f", $2 }')
  echo "  $kind $index: $value, last $last ($(basename "$path"))"
  same "$kind $index: the RRD's minute" "${expected[$kind $index]}" "$value"
  same "$kind $index: the RRD's last reading" "${expected[$kind $index]}" "$last"
done < <(rrds)
step "the RRDs read"

# Each graph as Cacti draws it (its own call to rrdtool, as its graph page
# makes it) over the last ten minutes, a PNG, and the values of the same
# graph as Cacti exports them: "ID KIND INDEX".
cat >"$work/draw.php" <<'PHP'
<?php
require('/usr/share/cacti/site/include/cli_check.php');
include_once($config['library_path'] . '/rrd.php');
list(, $id, $png) = $argv;
$end = time();
$range = array('graph_start' => $end - 600, 'graph_end' => $end);
file_put_contents($png, rrdtool_function_graph($id, 0, $range + array('image_format' => 'png',
  'disable_cache' => true)));
$meta = array();
$xport = rrdtool_function_xport($id, 0, $range + array('export_csv' => true), $meta);
// The last row of the export that has a value: the graph's newest reading.
$last = 'none';
foreach ($xport['data'] as $row) {
  foreach ($row as $value) {
    if (is_numeric($value)) $last = sprintf('%.2f', $value);
  }
}
print "$last\n";
PHP
"${sql[@]}" -N cacti -e "SELECT gl.id, gt.name, gl.snmp_index FROM graph_local gl
  JOIN graph_templates gt ON gt.id = gl.graph_template_id ORDER BY gt.name, gl.snmp_index" |
  sed 's/\tDralvo - /\t/; s/\t/ /g' >"$work/graph_ids"
echo "the graphs, as Cacti draws and exports them:"
while read -r id kind index; do
  png=$work/graph-$id.png
  value=$("${in_cacti[@]}" php "$work/draw.php" "$id" "$png" 2>"$work/draw-$id.err")
  size=$(stat -c %s "$png" 2>/dev/null || echo 0)
  echo "  graph $id, $kind $index: $value (a PNG of $size bytes)"
  same "graph $id, $kind $index: the graph's newest value" "${expected[$kind $index]}" "$value" ||
    cat "$work/draw-$id.err"
  check "graph $id, $kind $index: a PNG" eval "[ \"\$(head -c 8 '$png' | od -An -tx1 | tr -d ' ')\" = 89504e470d0a1a0a ]"
done <"$work/graph_ids"
step "the first graphs drawn"

finish
