# shellcheck shell=bash
# Helpers for the Zabbix tests: a PostgreSQL cluster, the Zabbix server and
# the frontend's API, each of the test's own, in $work, on a socket there or
# a free port of 127.0.0.1; stop_zabbix stops them, in the order that lets
# each one end cleanly.
# Zabbix is the machine's own (Debian 12's 6.0: ZABBIX_SERVER, PHP and
# POSTGRES_BIN, PostgreSQL's programs' folder, in the environment), or, with
# $zabbix_root_cache set before this is sourced, Debian 13's 7.0, installed
# in the root that debian13_zabbix_root.sh keeps there: its server, database
# and frontend then run in the root, and see $work at the same path as the
# test. The root needs root to be made and entered: without it, the test is
# skipped (exit 77).
#   lib.sh must be sourced first.

: "${work:?zabbix_lib.sh needs lib.sh first}"
zabbix_root=""
if [ -n "${zabbix_root_cache:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: Zabbix 7.0 runs in a Debian 13 root, which needs root (debootstrap, chroot)"
    exit 77
  fi
  zabbix_root=$(bash "$(dirname "$0")/debian13_zabbix_root.sh" "$zabbix_root_cache") || exit 1
  step "the Debian 13 root with Zabbix 7.0"
fi
source "$(dirname "$0")/mount_namespace.sh"
if [ -n "$zabbix_root" ]; then
  ZABBIX_SERVER=/usr/sbin/zabbix_server PHP=/usr/bin/php
  POSTGRES_BIN=$(cd "$zabbix_root" && find usr/lib/postgresql -mindepth 2 -maxdepth 2 -name bin | sort -V | tail -n 1)
  POSTGRES_BIN=/$POSTGRES_BIN
fi
: "${ZABBIX_SERVER:?}" "${PHP:?}" "${POSTGRES_BIN:?}"
db_pid="" server_pid="" frontend_pid=""

# PostgreSQL will not run as root, nor is there a reason to run the server
# or the frontend as root: as root, all three run as nobody, in folders that
# nobody owns.
service_user=()
if [ "$(id -u)" -eq 0 ]; then
  service_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
  chmod 711 "$work"
fi
service_folder() {
  mkdir -p "$1"
  [ "$(id -u)" -ne 0 ] || chown nobody:"$(id -gn nobody)" "$1"
}

# "${in_zabbix[@]}" COMMAND...: runs COMMAND as the services' user where
# Zabbix is installed. In the root, that is in a mount namespace of the
# command's own, which sees $work and /proc mounted into the root and ends
# with the command; the cached root itself is left as it was. Each step
# execs the next, so that a command started in the background has the PID
# it was given, and gets the signals sent to it.
in_zabbix=("${service_user[@]}")
if [ -n "$zabbix_root" ]; then
  mkdir -p "$zabbix_root$work"
  # shellcheck disable=SC2016 # (the inner shell expands them)
  in_zabbix=("${own_mount_namespace[@]}" sh -c
    'mount --bind "$1" "$2$1" && mount -t proc proc "$2/proc" && root=$2 && shift 2 &&
     exec chroot "$root" "$@"' sh "$work" "$zabbix_root" "${service_user[@]}")
fi

pg_bin=$POSTGRES_BIN
db_dir="$work/db"

psql_zabbix() { "${in_zabbix[@]}" "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$db_dir" -p "$db_port" -U zabbix "$@"; }

# A cluster on a Unix socket in $db_dir only (no TCP), with durability off,
# since it is thrown away, and Zabbix's schema and initial data loaded.
start_database() {
  service_folder "$db_dir"
  if ! "${in_zabbix[@]}" "$pg_bin/initdb" -D "$db_dir/data" -U zabbix -A trust -E UTF8 \
    --no-locale --no-sync >"$db_dir/initdb.log" 2>&1; then
    echo "initdb failed:"
    cat "$db_dir/initdb.log"
    return 1
  fi
  db_port=$((20000 + RANDOM % 40000))
  "${in_zabbix[@]}" "$pg_bin/postgres" -D "$db_dir/data" -k "$db_dir" -p "$db_port" \
    -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
    >"$db_dir/postgres.log" 2>&1 &
  db_pid=$!
  if ! wait_for --while "$db_pid" 30 PostgreSQL "${in_zabbix[@]}" "$pg_bin/pg_isready" -q -h "$db_dir" -p "$db_port"; then
    echo "PostgreSQL did not start:"
    cat "$db_dir/postgres.log"
    return 1
  fi
  local sql="$zabbix_root/usr/share/zabbix-server-pgsql"
  if ! psql_zabbix -d postgres -c 'CREATE DATABASE zabbix' >"$db_dir/schema.log" 2>&1 ||
    ! zcat "$sql/schema.sql.gz" "$sql/images.sql.gz" "$sql/data.sql.gz" |
    psql_zabbix -1 -d zabbix >>"$db_dir/schema.log" 2>&1; then
    echo "Zabbix's schema did not load:"
    tail -n 20 "$db_dir/schema.log"
    return 1
  fi
}

# The server, in the foreground, with only the few processes the test uses
# and the lines of $zabbix_server_settings (a test's own, which it states)
# added; everything else, the times in which it finds an agent that stopped
# answering unavailable too, as the server ships. Its port must be below
# 32768.
zabbix_server_settings=${zabbix_server_settings:-}
# shellcheck disable=SC2154 # started_pid and started_port: start_on_free_port's
start_zabbix_server() {
  local dir="$work/zabbix"
  service_folder "$dir"
  start_on_free_port 30 "the Zabbix server" "$dir/server.log" zabbix_server_ready \
    'Address already in use' \
    run_zabbix_server "$dir" "{port}" || return 1
  server_pid=$started_pid server_port=$started_port
}
zabbix_server_ready() { grep -qs 'started \[trapper #1\]' "$work/zabbix/server.log"; }

# run_zabbix_server DIR PORT: the server's configuration in DIR, for PORT, and
# the server itself in its place.
run_zabbix_server() {
  cat >"$1/zabbix_server.conf" <<CONF
LogType=console
PidFile=$1/zabbix_server.pid
SocketDir=$1
TmpDir=$1
DBHost=$db_dir
DBPort=$db_port
DBName=zabbix
DBUser=zabbix
ListenIP=127.0.0.1
ListenPort=$2
HousekeepingFrequency=0
StartPollers=2
StartPollersUnreachable=1
StartTrappers=1
StartPingers=0
StartDiscoverers=0
StartHTTPPollers=0
StartTimers=1
StartEscalators=1
StartAlerters=1
$zabbix_server_settings
CONF
  exec "${in_zabbix[@]}" "$ZABBIX_SERVER" -f -c "$1/zabbix_server.conf"
}

# zabbix_runtime COMMAND: the server's runtime control (zabbix_server -R),
# such as config_cache_reload, which makes it read its configuration (new
# hosts, new discovered items) at once instead of at the next sync.
zabbix_runtime() {
  timeout 30 "${in_zabbix[@]}" "$ZABBIX_SERVER" -c "$work/zabbix/zabbix_server.conf" -R "$1" >/dev/null ||
    { echo "zabbix_server -R $1 failed, or did not end within 30 s"; return 1; }
}

# The frontend reads its configuration from a fixed path in /etc; this
# test's own copy of the class that names the path, loaded before any
# request, points it at a configuration in $work instead, for the test's
# database and server.
start_frontend() {
  local dir="$work/frontend" root=/usr/share/zabbix
  service_folder "$dir"
  sed "s|const CONFIG_FILE_PATH = .*|const CONFIG_FILE_PATH = '$dir/zabbix.conf.php';|" \
    "$zabbix_root$root/include/classes/core/CConfigFile.php" >"$dir/config_file.php"
  if ! grep -q "'$dir/zabbix.conf.php'" "$dir/config_file.php"; then
    echo "the frontend's configuration path was not found in CConfigFile.php"
    return 1
  fi
  cat >"$dir/zabbix.conf.php" <<CONF
<?php
\$DB['TYPE'] = 'POSTGRESQL';
\$DB['SERVER'] = '$db_dir';
\$DB['PORT'] = '$db_port';
\$DB['DATABASE'] = 'zabbix';
\$DB['USER'] = 'zabbix';
\$DB['PASSWORD'] = '';
\$DB['SCHEMA'] = '';
\$DB['ENCRYPTION'] = false;
\$DB['DOUBLE_IEEE754'] = true;
\$ZBX_SERVER = '127.0.0.1';
\$ZBX_SERVER_PORT = '$server_port';
\$ZBX_SERVER_NAME = 'dralvo-test';
\$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
CONF
  # The frontend draws its pictures in its language's locale, en_US, which a
  # machine may not have generated: the test's own, compiled where PHP runs,
  # is found through LOCPATH.
  service_folder "$dir/locale"
  if ! "${in_zabbix[@]}" localedef -i en_US -f UTF-8 "$dir/locale/en_US.UTF-8" \
    >"$dir/localedef.log" 2>&1 && [ ! -d "$dir/locale/en_US.UTF-8" ]; then
    echo "the frontend's locale, en_US.UTF-8, could not be made:"
    cat "$dir/localedef.log"
    return 1
  fi
  start_on_free_port 10 "the frontend's API" "$dir/php.log" frontend_ready 'Failed to listen on' \
    env LOCPATH="$dir/locale" "${in_zabbix[@]}" "$PHP" -d auto_prepend_file="$dir/config_file.php" \
    -d opcache.enable_cli=1 -S "127.0.0.1:{port}" -t "$root" || return 1
  frontend_pid=$started_pid
  zabbix_version=$(api apiinfo.version '[]' | jq -r .)
}
# Once PHP says it listens, so that no other test's server on the port answers.
frontend_ready() {
  frontend_url="http://127.0.0.1:$started_port"
  api_url="$frontend_url/api_jsonrpc.php"
  grep -qs 'Development Server .* started' "$work/frontend/php.log" &&
    api apiinfo.version '[]' >/dev/null 2>&1
}

# api METHOD PARAMS: prints the call's result; an error is printed on
# stderr as the API gave it, and fails. Once logged in, a call carries the
# session: in an Authorization header from 6.4 on, in the request's "auth"
# before; apiinfo.version, which needs none, carries none (7.0 refuses it
# one).
api() {
  local request reply header=()
  request=$(jq -cn --arg method "$1" --argjson params "$2" \
    '{jsonrpc: "2.0", method: $method, params: $params, id: 1}')
  if [ -n "${api_token:-}" ] && [ "$1" != apiinfo.version ]; then
    case "$zabbix_version" in
    [0-5].* | 6.[0-2].*) request=$(jq -c --arg auth "$api_token" '. + {auth: $auth}' <<<"$request") ;;
    *) header=(-H "Authorization: Bearer $api_token") ;;
    esac
  fi
  reply=$(curl -s --max-time 60 -H 'Content-Type: application/json-rpc' "${header[@]}" \
    --data-binary @- "$api_url" <<<"$request") || return 1
  if jq -e 'has("result")' <<<"$reply" >/dev/null 2>&1; then
    jq -c .result <<<"$reply"
  else
    echo "the API's answer to $1: $reply" >&2
    return 1
  fi
}

# The database's own first user, which the test's throw-away server keeps,
# and the password Zabbix's schema seeds for it (a setting, not a literal in
# the request, for a schema seeded otherwise).
zabbix_admin_user=${DRALVO_ZABBIX_ADMIN_USER:-Admin}
zabbix_admin_password=${DRALVO_ZABBIX_ADMIN_PASSWORD:-zabbix}
api_login() {
  api_token=$(api user.login "$(jq -cn --arg u "$zabbix_admin_user" --arg p "$zabbix_admin_password"     '{username: $u, password: $p}')" | jq -r .)
  [ -n "$api_token" ]
}

# frontend_page PATH OUTPUT: a page of the frontend as a signed-in user sees
# it, through the sign-in form, as a browser does.
frontend_page() {
  local jar="$work/frontend/cookies"
  if [ ! -s "$jar" ]; then
    curl -s --max-time 60 -c "$jar" -o /dev/null --data-urlencode "name=$zabbix_admin_user" \
      --data-urlencode "password=$zabbix_admin_password" -d enter=Sign+in "$frontend_url/index.php" ||
      return 1
  fi
  curl -s --max-time 60 -b "$jar" -o "$2" "$frontend_url/$1"
}

# stop_within SECONDS WHAT PID SIGNAL: sends PID (a child of this shell) the
# signal and waits at most SECONDS for it to end; one that does not is
# killed, saying so.
stop_within() {
  local timer finished=""
  kill "-$4" "$3" 2>/dev/null || return 0
  kill -CONT "$3" 2>/dev/null || true
  sleep "$1" &
  timer=$!
  wait -n -p finished "$3" "$timer" 2>/dev/null || true
  if [ "$finished" = "$3" ]; then
    kill "$timer" 2>/dev/null || true
    wait "$timer" 2>/dev/null || true
    return 0
  fi
  echo "gave up waiting for $2 to end: not within $1 s of SIG$4; killed"
  kill -KILL "$3" 2>/dev/null || true
  wait "$3" 2>/dev/null || true
}

stop_zabbix() {
  # The server and the frontend first, so that the database has no clients
  # left; then the database's fast shutdown.
  [ -z "$server_pid" ] || stop_within 60 "the Zabbix server" "$server_pid" TERM
  [ -z "$frontend_pid" ] || stop_within 10 "the frontend" "$frontend_pid" TERM
  [ -z "$db_pid" ] || stop_within 30 PostgreSQL "$db_pid" INT
  server_pid="" frontend_pid="" db_pid=""
  # The mount point the root lent for $work, once nothing has it mounted.
  [ -z "$zabbix_root" ] || rmdir "$zabbix_root$work" 2>/dev/null || true
}

# import_template TEMPLATE GUIDE: the template through configuration.import,
# with the parameters the guide gives for this version, as they are written
# there (6.0's name the template's group in "groups", 7.0's in
# "template_groups"); sets template_id, and host_group_id, a group for the
# test's hosts. Fails, saying why.
import_template() {
  local params imported
  params=$(guide_steps "$2" "zabbix-import-${zabbix_version%.*}" |
    jq -c --rawfile source "$1" '.source = $source')
  if [ -z "$params" ]; then
    echo "the guide gives no configuration.import parameters for Zabbix $zabbix_version"
    return 1
  fi
  imported=$(api configuration.import "$params") || return 1
  template_id=$(api template.get '{"output": ["templateid"], "filter": {"host": "Dralvo by SNMP"}}' |
    jq -r '.[0].templateid // empty')
  host_group_id=$(api hostgroup.create '{"name": "Dralvo test"}' | jq -r '.groupids[0]')
  [ "$imported" = true ] && [ -n "$template_id" ] && [ -n "$host_group_id" ]
}

# add_host NAME PORT [MACRO VALUE]...: a host for the agent at PORT of
# 127.0.0.1, linked to the template, with those host macros; its SNMP
# interface as the guide has it (SNMPv2, community public, bulk requests
# off). Prints its id.
add_host() {
  local name=$1 port=$2 macros='[]' bulk=0
  shift 2
  while [ $# -gt 0 ]; do
    macros=$(jq -c --arg m "$1" --arg v "$2" '. + [{macro: $m, value: $v}]' <<<"$macros")
    shift 2
  done
  api host.create "$(jq -n --arg name "$name" --arg port "$port" --arg group "$host_group_id" \
    --arg template "$template_id" --argjson macros "$macros" --arg bulk "$bulk" '{
    host: $name, groups: [{groupid: $group}], templates: [{templateid: $template}],
    interfaces: [{type: 2, main: 1, useip: 1, ip: "127.0.0.1", dns: "", port: $port,
                  details: {version: 2, community: "public", bulk: $bulk}}],
    macros: $macros}')" | jq -r '.hostids[0]'
}

items_of() {
  api item.get "$(jq -n --arg host "$1" '{hostids: $host,
    output: ["itemid", "key_", "lastvalue", "lastclock", "state", "status", "error"],
    selectItemDiscovery: ["ts_delete"]}')"
}
problems_of() {
  api problem.get "$(jq -n --arg host "$1" '{hostids: $host,
    output: ["eventid", "objectid", "name", "severity", "clock"], sortfield: ["eventid"]}')"
}
problem_names() { jq -r '.[].name' <<<"$1" | LC_ALL=C sort; }
# polled_since HOST T KEY...: each of HOST's items KEY has a value polled
# after T (and, since the server takes in an item's values in order, every
# value of it polled before T has been taken in).
polled_since() {
  local host=$1 t=$2
  shift 2
  jq -e --argjson t "$t" --args '[.[] | select(.key_ as $k | $ARGS.positional | index($k))
    | (.lastclock | tonumber) > $t] | length == ($ARGS.positional | length) and all' \
    "$@" <<<"$(items_of "$host")" >/dev/null
}
