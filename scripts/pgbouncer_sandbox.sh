#!/usr/bin/env bash
# Throwaway PgBouncer in front of the test cluster, on loopback only.
#
#   scripts/pgbouncer_sandbox.sh start   write its files (once), start it, print the test environment
#   scripts/pgbouncer_sandbox.sh env     print the test environment of a running one
#   scripts/pgbouncer_sandbox.sh stop    stop it and remove its files
#
# Typical use (after pg_sandbox.sh start has exported DBPG_TEST_PG_*):
#   eval "$(DBPG_PGB_MODE=transaction scripts/pgbouncer_sandbox.sh start)"
#
# Settings (environment): DBPG_PGB_DIR (default /tmp/dbpg-pgb-<mode>),
# DBPG_PGB_PORT (a free port), DBPG_PGB_MODE (transaction, session or
# statement), DBPG_PGB_POOL_SIZE (4). Every database of the cluster is served;
# the sandbox cluster's test login is the one login it knows. It prints
# DBPG_TEST_PGB_HOST and DBPG_TEST_PGB_<MODE>_PORT.
set -euo pipefail

mode=${DBPG_PGB_MODE:-transaction}
dir=${DBPG_PGB_DIR:-/tmp/dbpg-pgb-$mode}
pool_size=${DBPG_PGB_POOL_SIZE:-4}
conf=$dir/pgbouncer.ini
pidfile=$dir/pgbouncer.pid

die() {
  echo "pgbouncer_sandbox: $*" >&2
  exit 1
}

[[ $mode =~ ^(transaction|session|statement)$ ]] || die "DBPG_PGB_MODE must be transaction, session or statement"
[[ $pool_size =~ ^[0-9]+$ ]] || die "DBPG_PGB_POOL_SIZE must be a number"
command -v pgbouncer >/dev/null || die "pgbouncer not installed (scripts/deps.sh)"

# PgBouncer refuses to run as root: the files belong to the postgres user then.
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  as_owner() { runuser -u postgres -- "$@"; }
else
  owner=$(id -un)
  as_owner() { "$@"; }
fi

running() {
  [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

write_files() {
  : "${DBPG_TEST_PG_PORT:?start pg_sandbox.sh first}" "${DBPG_TEST_PG_USER:?}" "${DBPG_TEST_PG_PASSWORD:?}"
  [[ $DBPG_TEST_PG_PORT =~ ^[0-9]+$ ]] || die "DBPG_TEST_PG_PORT must be a number"
  local port=${DBPG_PGB_PORT:-$(free_port)}
  [[ $port =~ ^[0-9]+$ ]] || die "DBPG_PGB_PORT must be a number"
  install -d -m 700 -o "$owner" "$dir"
  # The password stays in a file only its owner reads, never on a command line.
  (
    umask 077
    printf '"%s" "%s"\n' "$DBPG_TEST_PG_USER" "${DBPG_TEST_PG_PASSWORD//\"/\"\"}" >"$dir/userlist.txt"
    cat >"$conf" <<EOF
[databases]
* = host=127.0.0.1 port=$DBPG_TEST_PG_PORT

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = $mode
default_pool_size = $pool_size
max_client_conn = 500
logfile = $dir/pgbouncer.log
pidfile = $pidfile
EOF
  )
  chown "$owner" "$dir/userlist.txt" "$conf"
}

listen_port() {
  sed -n 's/^listen_port = //p' "$conf"
}

print_env() {
  printf 'export DBPG_TEST_PGB_HOST=127.0.0.1\n'
  printf 'export DBPG_TEST_PGB_%s_PORT=%s\n' "${mode^^}" "$(listen_port)"
}

case "${1:-}" in
  start)
    [ -f "$conf" ] || write_files
    if ! running; then
      as_owner pgbouncer -d -q "$conf" || die "pgbouncer did not start; see $dir/pgbouncer.log"
      for _ in $(seq 50); do
        running && break
        sleep 0.1
      done
      running || die "pgbouncer did not start; see $dir/pgbouncer.log"
    fi
    print_env
    ;;
  env)
    running || die "not running; use: $0 start"
    print_env
    ;;
  stop)
    if running; then
      pid=$(cat "$pidfile")
      kill "$pid"
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|env|stop" >&2
    exit 2
    ;;
esac
