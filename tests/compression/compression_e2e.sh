#!/usr/bin/env bash
# Compressed answers read by real clients (curl, Python requests, Go's
# net/http), against the real binary with http.compression on and this run's
# PostgreSQL (DBPG_TEST_PG_*, started by scripts/test.sh): every client gets
# the bytes a plain request gets; a client that does not ask, or asks for
# identity, gets exactly those bytes; a stream's first chunk is read while its
# statement still runs; a stream cut by its client ends its statement.
#
# usage: compression_e2e.sh <database-postgres binary> <source root>
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

[ $# -eq 2 ] || { echo "usage: $0 <binary> <source root>"; exit 2; }
binary=$(realpath "$1") here=$(cd "$2/tests/compression" && pwd)
[ -x "$binary" ] || skip "service binary $binary not built"
[ -n "${DBPG_TEST_PG_HOST:-}" ] || skip "DBPG_TEST_PG_HOST is not set (scripts/test.sh starts the servers)"
for tool in curl zstd gzip psql python3 go; do
  command -v "$tool" >/dev/null || skip "$tool not found (scripts/deps.sh installs it)"
done
python3 -c 'import requests' 2>/dev/null || skip "python3-requests missing (scripts/deps.sh installs it)"

work=$(mktemp -d /tmp/dbpg-compression.XXXXXX)
service="" holder=""
cleanup() {
  for p in $holder $service; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export PGHOST=$DBPG_TEST_PG_HOST PGPORT=$DBPG_TEST_PG_PORT PGUSER=$DBPG_TEST_PG_USER PGDATABASE=$DBPG_TEST_PG_DB
export PGPASSWORD=${DBPG_TEST_PG_PASSWORD:-}
export GOCACHE=$work/go-cache GOPATH=$work/go GOFLAGS=-mod=mod GO111MODULE=off
sql() { psql -XAtq -c "$1"; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
(cd "$work" && exec env KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT="$port" \
  KARDOVENTE_PLUGIN_POSTGRES_HTTP_COMPRESSION=zstd,gzip \
  KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH="$work/service.log" \
  KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:9 \
  "$binary" run >"$work/service.out" 2>&1) &
service=$!
for _ in $(seq 1 300); do
  curl -fs "$base/api/health-check" >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || { tail -n 30 "$work/service.out"; fail "the service ended at start"; }
  sleep 0.1
done

# Request bodies: a load-data stream of many chunks, and a large get-rows page.
body() {  # <file> <sql> <limit> [extra members]
  python3 - "$1" "$2" "$3" "${4:-}" <<'PY'
import json, os, sys
f = lambda n, v: {"name": n, "value": v}
e = os.environ
body = {"connect_fields": [f("host", e["PGHOST"]), f("port", e["PGPORT"]), f("database", e["PGDATABASE"]),
                           f("login", e["PGUSER"]), f("password", e["PGPASSWORD"])],
        "query_fields": [f("sql", sys.argv[2])], "limit": int(sys.argv[3])}
if sys.argv[4]:
    body.update(json.loads(sys.argv[4]))
open(sys.argv[1], "w").write(json.dumps(body))
PY
}
rows="select g as id, md5(g::text) as hash, 'customer ' || (g % 977) as name, g * 1.5 as amount from generate_series(1, 200000) g"
body "$work/load.json" "$rows" 5000
body "$work/rows.json" "$rows" 3000 '{"offset": 0}'

# The plain bytes every client must get back.
post() {  # <path> <body> <out> [curl options]
  local path=$1 in=$2 out=$3
  shift 3
  curl -sS -D "$out.head" -o "$out" -w '%{size_download}' -X POST -H 'Content-Type: application/json' \
    --data-binary "@$in" "$@" "$base$path"
}
header() { tr -d '\r' <"$1" | sed -n "s/^$2: //Ip" | head -n 1; }

for route in load-data:load get-rows:rows; do
  path=/api/v1/${route%%:*} name=${route##*:}
  plain_size=$(post "$path" "$work/$name.json" "$work/$name.plain")
  [ -z "$(header "$work/$name.plain.head" Content-Encoding)" ] || fail "$path: no Accept-Encoding got a coding"
  [ "$(header "$work/$name.plain.head" Vary)" = "Accept-Encoding" ] || fail "$path: no Vary: Accept-Encoding"
  grep -q '"hash"' "$work/$name.plain" || fail "$path: no rows in the plain answer"

  post "$path" "$work/$name.json" "$work/$name.identity" -H 'Accept-Encoding: identity' >/dev/null
  cmp -s "$work/$name.plain" "$work/$name.identity" || fail "$path: identity differs from the plain answer"
  [ -z "$(header "$work/$name.identity.head" Content-Encoding)" ] || fail "$path: identity got a coding"

  for coding in zstd gzip; do
    wire=$(post "$path" "$work/$name.json" "$work/$name.$coding" -H "Accept-Encoding: $coding")
    [ "$(header "$work/$name.$coding.head" Content-Encoding)" = "$coding" ] || fail "$path: $coding not used"
    $coding -dc <"$work/$name.$coding" >"$work/$name.$coding.out" || fail "$path: $coding stream does not decode"
    cmp -s "$work/$name.plain" "$work/$name.$coding.out" || fail "$path: $coding answer differs from the plain one"
    echo "$path $coding: $plain_size -> $wire bytes ($(echo "scale=1; $plain_size / $wire" | bc)x)"
  done

  wire=$(post "$path" "$work/$name.json" "$work/$name.curl" --compressed)
  cmp -s "$work/$name.plain" "$work/$name.curl" || fail "$path: curl --compressed read other bytes"
  echo "$path curl --compressed: $(header "$work/$name.curl.head" Content-Encoding), $wire bytes on the wire"

  python3 "$here/requests_client.py" fetch "$base$path" "$work/$name.json" "$work/$name.requests" >"$work/py.out"
  grep -q '^coding=gzip vary=Accept-Encoding$' "$work/py.out" || fail "$path: requests did not get gzip: $(cat "$work/py.out")"
  cmp -s "$work/$name.plain" "$work/$name.requests" || fail "$path: Python requests read other bytes"

  go run "$here/go_client.go" "$base$path" "$work/$name.json" >"$work/$name.go" 2>"$work/go.err" ||
    fail "$path: go client: $(cat "$work/go.err")"
  grep -q 'status=200 uncompressed=true' "$work/go.err" || fail "$path: Go's transport did not decode gzip: $(cat "$work/go.err")"
  cmp -s "$work/$name.plain" "$work/$name.go" || fail "$path: Go net/http read other bytes"
  echo "$path: curl --compressed, Python requests and Go net/http read the plain bytes"
done

# A small answer stays plain even when asked; GET answers decode too.
small=$(curl -sS -D "$work/info.head" -o "$work/info" -H 'Accept-Encoding: gzip' "$base/api/health-check" -w '%{size_download}')
[ -z "$(header "$work/info.head" Content-Encoding)" ] || fail "a $small-byte answer was compressed"
go run "$here/go_client.go" "$base/swagger/doc.json" >"$work/doc.go" 2>"$work/go.err" || fail "go client: $(cat "$work/go.err")"
curl -sS "$base/swagger/doc.json" | cmp -s - "$work/doc.go" || fail "swagger document: Go read other bytes"
grep -q 'uncompressed=true' "$work/go.err" || fail "the API description was not compressed for Go"

# The first chunk of a compressed stream reaches the client while the
# statement waits on a lock that this test holds.
lock=38381
psql -XAtq -c "select pg_advisory_lock($lock)" -c "select pg_sleep(120)" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 1 100); do
  [ "$(sql "select count(*) from pg_locks where locktype = 'advisory' and objid = $lock and granted")" = 1 ] && break
  sleep 0.1
done
body "$work/first.json" "select g, repeat('x', 100000) as pad, case when g = 3 then pg_advisory_lock($lock)::text end as w from generate_series(1, 3) g /* first-chunk */" 1
waiting="psql -XAtq -c \"select count(*) from pg_stat_activity where query like '%first-chunk */%' and wait_event_type = 'Lock' and pid <> pg_backend_pid()\""
release="psql -XAtq -c \"select pg_terminate_backend(pid) from pg_locks where locktype = 'advisory' and objid = $lock and granted\" >/dev/null"
python3 "$here/requests_client.py" first-chunk "$base/api/v1/load-data" "$work/first.json" "$waiting" "$release" ||
  fail "first chunk"
wait "$holder" 2>/dev/null || true
holder=""

# A compressed stream cut by its client mid-way ends its statement.
body "$work/cut.json" "select g, repeat('y', 200) as pad from generate_series(1, 200000000) g /* cut-stream */" 1000
curl -sS --compressed -X POST -H 'Content-Type: application/json' --data-binary "@$work/cut.json" \
  "$base/api/v1/load-data" 2>/dev/null | head -c 2000000 >"$work/cut.out" || true
[ "$(wc -c <"$work/cut.out")" -eq 2000000 ] || fail "the cut stream gave less than it should before the cut"
running() { sql "select count(*) from pg_stat_activity where query like '%cut-stream */%' and pid <> pg_backend_pid()"; }
for _ in $(seq 1 200); do
  [ "$(running)" = 0 ] && break
  sleep 0.1
done
[ "$(running)" = 0 ] || fail "the statement of a cut compressed stream still runs"
kill -0 "$service" || fail "the service ended"
echo "cut compressed stream: its statement ended"
echo "PASS"
