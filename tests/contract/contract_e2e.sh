#!/usr/bin/env bash
# Runs the contract test (contract.mjs) against the real binary, started from
# an empty temporary folder on a free loopback port, with the database named
# by DBPG_TEST_PG_* (scripts/test.sh starts one).
#
# usage: contract_e2e.sh <database-postgres binary> <source root>
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}

[ $# -eq 2 ] || { echo "usage: $0 <binary> <source root>"; exit 2; }
binary=$(realpath "$1") root=$(cd "$2" && pwd)
[ -x "$binary" ] || skip "service binary $binary not built"
command -v node >/dev/null || skip "node not found (scripts/deps.sh installs it)"
[ -d "$root/node_modules/swagger-client" ] && [ -d "$root/node_modules/ajv-draft-04" ] ||
  skip "npm packages missing: run scripts/deps.sh"
[ -n "${DBPG_TEST_PG_HOST:-}" ] || skip "DBPG_TEST_PG_HOST is not set (scripts/test.sh starts the servers)"

work=$(mktemp -d /tmp/dbpg-contract.XXXXXX)
service=""
cleanup() {
  if [ -n "$service" ]; then
    kill "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
(cd "$work" && exec env KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT="$port" \
  KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH="$work/service.log" \
  KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:9 \
  "$binary" run >"$work/service.out" 2>&1) &
service=$!
for _ in $(seq 1 300); do
  curl -fs "$base/api/health-check" >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || { tail -n 30 "$work/service.out"; echo "FAIL: the service ended at start"; exit 1; }
  sleep 0.1
done
curl -fs "$base/api/health-check" >/dev/null || { tail -n 30 "$work/service.out"; echo "FAIL: no answer"; exit 1; }

status=0
(cd "$root" && node tests/contract/contract.mjs "$base") || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- service output"
  out=$(tail -n 20 "$work/service.out" 2>/dev/null || true)
  [ -n "${DBPG_TEST_PG_PASSWORD:-}" ] && out=${out//"$DBPG_TEST_PG_PASSWORD"/***}
  echo "$out"
fi
exit "$status"
