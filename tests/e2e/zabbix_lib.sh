# shellcheck shell=bash
# Helpers for the Zabbix test: a PostgreSQL cluster, the Zabbix server and
# the frontend's API, each of the test's own, in $work, on a socket there or
# a free port of 127.0.0.1; stop_zabbix stops them, in the order that lets
# each one end cleanly.
#   lib.sh must be sourced first.

: "${work:?zabbix_lib.sh needs lib.sh first}"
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

pg_bin=$POSTGRES_BIN
db_dir="$work/db"

psql_zabbix() { "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$db_dir" -p "$db_port" -U zabbix "$@"; }

# A cluster on a Unix socket in $db_dir only (no TCP), with durability off,
# since it is thrown away, and Zabbix's schema and initial data loaded.
start_database() {
  service_folder "$db_dir"
  if ! "${service_user[@]}" "$pg_bin/initdb" -D "$db_dir/data" -U zabbix -A trust -E UTF8 \
    --no-locale --no-sync >"$db_dir/initdb.log" 2>&1; then
    echo "initdb failed:"
    cat "$db_dir/initdb.log"
    return 1
  fi
  db_port=$((20000 + RANDOM % 40000))
  "${service_user[@]}" "$pg_bin/postgres" -D "$db_dir/data" -k "$db_dir" -p "$db_port" \
    -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off \
    >"$db_dir/postgres.log" 2>&1 &
  db_pid=$!
  if ! wait_for --while "$db_pid" 30 PostgreSQL "$pg_bin/pg_isready" -q -h "$db_dir" -p "$db_port"; then
    echo "PostgreSQL did not start:"
    cat "$db_dir/postgres.log"
    return 1
  fi
  local sql=/usr/share/zabbix-server-pgsql
  if ! psql_zabbix -d postgres -c 'CREATE DATABASE zabbix' >"$db_dir/schema.log" 2>&1 ||
    ! zcat "$sql/schema.sql.gz" "$sql/images.sql.gz" "$sql/data.sql.gz" |
    psql_zabbix -1 -d zabbix >>"$db_dir/schema.log" 2>&1; then
    echo "Zabbix's schema did not load:"
    tail -n 20 "$db_dir/schema.log"
    return 1
  fi
}

# The server, in the foreground, with its configuration cache refreshed
# every second so that a new host and its discovered items are polled at
# once, and only the few processes the test uses. Its port must be below
# 32768.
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
CacheUpdateFrequency=1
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
Timeout=4
CONF
  exec "${service_user[@]}" "$ZABBIX_SERVER" -f -c "$1/zabbix_server.conf"
}

# The frontend reads its configuration from a fixed path in /etc; this
# test's own copy of the class that names the path, loaded before any
# request, points it at a configuration in $work instead, for the test's
# database and server.
start_frontend() {
  local dir="$work/frontend" root=/usr/share/zabbix
  service_folder "$dir"
  sed "s|const CONFIG_FILE_PATH = .*|const CONFIG_FILE_PATH = '$dir/zabbix.conf.php';|" \
    "$root/include/classes/core/CConfigFile.php" >"$dir/config_file.php"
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
  start_on_free_port 10 "the frontend's API" "$dir/php.log" frontend_ready 'Failed to listen on' \
    "${service_user[@]}" "$PHP" -d auto_prepend_file="$dir/config_file.php" -d opcache.enable_cli=1 \
    -S "127.0.0.1:{port}" -t "$root" || return 1
  frontend_pid=$started_pid
  api_url="http://127.0.0.1:$started_port/api_jsonrpc.php"
}
# Once PHP says it listens, so that no other test's server on the port answers.
frontend_ready() {
  api_url="http://127.0.0.1:$started_port/api_jsonrpc.php"
  grep -qs 'Development Server .* started' "$work/frontend/php.log" &&
    api apiinfo.version '{}' >/dev/null 2>&1
}

# api METHOD PARAMS: prints the call's result; an error is printed on
# stderr as the API gave it, and fails.
api() {
  local request reply
  request=$(jq -cn --arg method "$1" --argjson params "$2" --arg auth "${api_token:-}" \
    '{jsonrpc: "2.0", method: $method, params: $params, id: 1}
     + (if $auth == "" then {} else {auth: $auth} end)')
  reply=$(curl -s --max-time 60 -H 'Content-Type: application/json-rpc' --data-binary @- \
    "$api_url" <<<"$request") || return 1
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

stop_zabbix() {
  # The server and the frontend first, so that the database has no clients
  # left; then the database's fast shutdown.
  [ -z "$server_pid" ] || stop_process "$server_pid"
  [ -z "$frontend_pid" ] || stop_process "$frontend_pid"
  if [ -n "$db_pid" ]; then
    kill -INT "$db_pid" 2>/dev/null || true
    wait "$db_pid" 2>/dev/null || true
  fi
  server_pid="" frontend_pid="" db_pid=""
}
