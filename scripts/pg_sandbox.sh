#!/usr/bin/env bash
# Throwaway PostgreSQL cluster for tests, on loopback only.
#
#   scripts/pg_sandbox.sh start   create (once) and start it, print the test environment
#   scripts/pg_sandbox.sh env     print the test environment of a running sandbox
#   scripts/pg_sandbox.sh stop    stop it and remove its files
#
# Typical use: eval "$(scripts/pg_sandbox.sh start)"
#
# Settings (environment): DBPG_PG_DIR (default /tmp/dbpg-pg), DBPG_PG_PORT
# (55432), DBPG_PG_USER and DBPG_PG_DB (dbpg_test), DBPG_PG_PASSWORD (random,
# generated once per sandbox and kept in a file only its owner can read),
# DBPG_PG_MAX_CONNECTIONS (200; applied when the server starts), DBPG_PG_CONF
# (extra postgresql.conf lines, written when the cluster is created). The
# environment names the cluster's pg_hba.conf (DBPG_TEST_PG_HBA) and the test
# role may reload it.
set -euo pipefail

dir=${DBPG_PG_DIR:-/tmp/dbpg-pg}
port=${DBPG_PG_PORT:-55432}
role=${DBPG_PG_USER:-dbpg_test}
db=${DBPG_PG_DB:-dbpg_test}
data=$dir/data
log=$data/server.log
pwfile=$dir/password

die() {
  echo "pg_sandbox: $*" >&2
  exit 1
}

# Names end up inside SQL and command lines: accept plain identifiers only.
[[ $role =~ ^[a-z_][a-z0-9_]*$ ]] || die "DBPG_PG_USER must be a plain lower-case identifier"
[[ $db =~ ^[a-z_][a-z0-9_]*$ ]] || die "DBPG_PG_DB must be a plain lower-case identifier"
[[ $port =~ ^[0-9]+$ ]] || die "DBPG_PG_PORT must be a number"

bin=${DBPG_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}
[ -x "$bin/initdb" ] || die "PostgreSQL server binaries not found (set DBPG_PG_BIN)"

# initdb refuses root: the cluster belongs to the postgres user then.
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  as_owner() { runuser -u postgres -- "$@"; }
else
  owner=$(id -un)
  as_owner() { "$@"; }
fi

running() {
  [ -f "$data/PG_VERSION" ] && as_owner "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

sql() {
  as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$data" -p "$port" -U "$owner" -d postgres "$@"
}

password() {
  if [ -n "${DBPG_PG_PASSWORD:-}" ]; then
    printf '%s' "$DBPG_PG_PASSWORD"
  elif [ -s "$pwfile" ]; then
    cat "$pwfile"
  else
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' 'xy' >"$pwfile")
    cat "$pwfile"
  fi
}

init_cluster() {
  mkdir -p "$dir"
  install -d -m 700 -o "$owner" "$data"
  as_owner "$bin/initdb" -D "$data" -U "$owner" --no-sync --no-instructions \
    --auth-local=peer --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
  cat >>"$data/postgresql.conf" <<EOF
# test sandbox
listen_addresses = '127.0.0.1,::1'
port = $port
unix_socket_directories = '$data'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 32MB
max_connections = 200
logging_collector = off
EOF
  if [ -n "${DBPG_PG_CONF:-}" ]; then printf '%s\n' "$DBPG_PG_CONF" >>"$data/postgresql.conf"; fi
}

start_server() {
  local opts=()
  [ -z "${DBPG_PG_MAX_CONNECTIONS:-}" ] || opts=(-o "-c max_connections=$DBPG_PG_MAX_CONNECTIONS")
  as_owner "$bin/pg_ctl" -D "$data" -l "$log" -w -t 30 "${opts[@]}" start >/dev/null 9>&- ||
    die "server did not start; see $log"
}

ensure_role_and_db() {
  local pw=${1//\'/\'\'}
  sql <<EOF
SELECT format('CREATE ROLE %I LOGIN', '$role')
 WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$role') \gexec
-- Tests make databases and roles of their own.
ALTER ROLE "$role" CREATEDB CREATEROLE PASSWORD '$pw';
SELECT format('CREATE DATABASE %I OWNER %I', '$db', '$role')
 WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = '$db') \gexec
-- Tests that change pg_hba.conf (lines of their own roles only) reload it.
\connect $db
GRANT EXECUTE ON FUNCTION pg_reload_conf() TO "$role";
EOF
}

print_env() {
  printf 'export DBPG_TEST_PG_HOST=127.0.0.1\n'
  printf 'export DBPG_TEST_PG_PORT=%s\n' "$port"
  printf 'export DBPG_TEST_PG_USER=%s\n' "$role"
  printf 'export DBPG_TEST_PG_PASSWORD=%q\n' "$(password)"
  printf 'export DBPG_TEST_PG_DB=%s\n' "$db"
  printf 'export DBPG_TEST_PG_HBA=%s\n' "$data/pg_hba.conf"
}

with_lock() {
  exec 9>"$dir.lock"
  flock 9
}

case "${1:-}" in
  start)
    with_lock
    [ -f "$data/PG_VERSION" ] || init_cluster
    running || start_server
    ensure_role_and_db "$(password)"
    print_env
    ;;
  env)
    running || die "not running; use: $0 start"
    print_env
    ;;
  stop)
    with_lock
    if running; then
      as_owner "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|env|stop" >&2
    exit 2
    ;;
esac
