#!/usr/bin/env bash
# Throwaway PostgreSQL cluster with TLS for tests, on loopback only. Its
# server certificate names DNS:localhost only and is signed by a throwaway CA;
# a second, unrelated CA signed nothing of it. Keys and certificates live in
# the sandbox's own directory and go with it.
#
#   scripts/pg_tls_sandbox.sh start   create (once) and start it, print the test environment
#   scripts/pg_tls_sandbox.sh env     print the test environment of a running sandbox
#   scripts/pg_tls_sandbox.sh stop    stop it and remove its files
#
# Typical use: eval "$(scripts/pg_tls_sandbox.sh start)"
#
# Settings (environment): DBPG_PGTLS_DIR (default /tmp/dbpg-pgtls),
# DBPG_PGTLS_PORT (55442). It prints DBPG_TEST_PGTLS_HOST (localhost), _PORT,
# _USER, _PASSWORD and _DB as scripts/pg_sandbox.sh does, _CA (the CA file
# that verifies the server) and _OTHER_CA (one that does not).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${DBPG_PGTLS_DIR:-/tmp/dbpg-pgtls}
port=${DBPG_PGTLS_PORT:-55442}
tls=$dir/tls

die() {
  echo "pg_tls_sandbox: $*" >&2
  exit 1
}

[[ $port =~ ^[0-9]+$ ]] || die "DBPG_PGTLS_PORT must be a number"
# The path ends up in postgresql.conf between quotes.
[[ $dir =~ ^[A-Za-z0-9_./-]+$ ]] || die "DBPG_PGTLS_DIR must be a plain path"

# The server reads its key as the cluster's owner (postgres when run as root).
owner=$(id -un)
[ "$(id -u)" -ne 0 ] || owner=postgres

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

self_signed_ca() {
  ec_key "$tls/$1.key"
  openssl req -x509 -new -key "$tls/$1.key" -out "$tls/$1.crt" -days 7 -subj "/CN=$2" 2>/dev/null
}

make_certs() {
  [ -s "$tls/server.crt" ] && return
  mkdir -p "$tls"
  self_signed_ca ca "dbpg test CA"
  self_signed_ca other_ca "dbpg unrelated CA"
  ec_key "$tls/server.key"
  openssl req -new -key "$tls/server.key" -out "$tls/server.csr" -subj "/CN=dbpg test server" 2>/dev/null
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -out "$tls/server.crt" -days 7 -extfile <(printf 'subjectAltName=DNS:localhost\n') 2>/dev/null
  chmod 600 "$tls/server.key"
  chown "$owner" "$tls/server.key"
  chmod 644 "$tls/ca.crt" "$tls/other_ca.crt" "$tls/server.crt"
}

pg_sandbox() {
  DBPG_PG_DIR=$dir/pg DBPG_PG_PORT=$port \
    DBPG_PG_CONF="ssl = on
ssl_cert_file = '$tls/server.crt'
ssl_key_file = '$tls/server.key'" "$here/pg_sandbox.sh" "$@"
}

print_env() {
  pg_sandbox env | sed -e 's/^export DBPG_TEST_PG_/export DBPG_TEST_PGTLS_/' \
    -e 's/^export DBPG_TEST_PGTLS_HOST=.*/export DBPG_TEST_PGTLS_HOST=localhost/'
  printf 'export DBPG_TEST_PGTLS_CA=%s\n' "$tls/ca.crt"
  printf 'export DBPG_TEST_PGTLS_OTHER_CA=%s\n' "$tls/other_ca.crt"
}

case "${1:-}" in
  start)
    mkdir -p "$dir"
    make_certs
    pg_sandbox start >/dev/null
    print_env
    ;;
  env)
    print_env
    ;;
  stop)
    pg_sandbox stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|env|stop" >&2
    exit 2
    ;;
esac
