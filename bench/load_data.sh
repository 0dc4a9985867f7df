#!/usr/bin/env bash
# Streaming benchmark of POST /api/v1/load-data. Usage: bench/load_data.sh [speed|coding|memory|all]
#
# speed:  two workloads, each streamed three ways in interleaved runs (median
#         of BENCH_RUNS): the service (curl writes to /dev/null; an untimed
#         run first checks the stream's last line and size), the server's own
#         JSON COPY (psql to /dev/null) and a bare libpq single-row read without
#         JSON (the limit).
#           scan       select * from big: a stored table of BENCH_SCAN_ROWS rows
#                      of six column types, built once in the throwaway cluster
#           generated  generate_series/md5 rows computed by the server as it goes
# coding: the same workloads per content coding (identity, gzip, zstd) on
#         loopback and across a link limited to 1 Gbit/s and to 100 Mbit/s,
#         interleaved run by run: rows/s, bytes on the wire and peak memory
#         (bench/load_data_coding.sh; needs root).
# memory: peak resident memory (VmHWM) of a fresh service per case: limit 0 and
#         limit 1,000,000 over big, one stream and four at once; 50 concurrent
#         streams of big with limit 10,000; plain, then with gzip and zstd.
#
# Settings: BENCH_RUNS (5), BENCH_LIMIT (10000), BENCH_SCAN_ROWS (2000000),
# BENCH_GEN_ROWS (1000000), BENCH_HTTP_PORT (16050), BENCH_PG_PORT (55434),
# BENCH_PG_DIR (/tmp/dbpg-bench), BENCH_BUILD_DIR (build-release),
# BENCH_BINARY (the service binary; default the one in the build directory),
# BENCH_BEFORE (another build of the service, streamed in the same runs for a
# before/after ratio), BENCH_LINKS and BENCH_CODING_WORKLOADS (see
# bench/load_data_coding.sh),
# BENCH_KEEP=1 keeps the cluster (and its table) for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
runs=${BENCH_RUNS:-5}
limit=${BENCH_LIMIT:-10000}
scan_rows=${BENCH_SCAN_ROWS:-2000000}
gen_rows=${BENCH_GEN_ROWS:-1000000}
port=${BENCH_HTTP_PORT:-16050}
build_dir=${BENCH_BUILD_DIR:-build-release}
binary=${BENCH_BINARY:-$build_dir/src/cmd/database-postgres}

scripts/deps.sh
. bench/lib.sh
build_release database-postgres raw_single_row

export DBPG_PG_DIR=${BENCH_PG_DIR:-/tmp/dbpg-bench} DBPG_PG_PORT=${BENCH_PG_PORT:-55434} DBPG_PG_USER=bench \
  DBPG_PG_DB=bench
eval "$(scripts/pg_sandbox.sh start)"
svc=
stop_service() {
  if [ -n "$svc" ]; then
    kill -TERM "$svc" 2>/dev/null || true
    wait "$svc" 2>/dev/null || true
    svc=
  fi
}
cleanup() {
  stop_service
  if [ -n "${before_svc:-}" ]; then kill -TERM "$before_svc" 2>/dev/null || true; fi
  if declare -F coding_cleanup >/dev/null; then coding_cleanup; fi
  [ "${BENCH_KEEP:-0}" = 1 ] || scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

conninfo="host=127.0.0.1 port=$DBPG_TEST_PG_PORT user=bench dbname=bench password=$DBPG_TEST_PG_PASSWORD"
fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"bench\"},{\"name\":\"login\",\"value\":\"bench\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
psql_bench() { PGPASSWORD=$DBPG_TEST_PG_PASSWORD psql -X -q -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" -U bench -d bench "$@"; }

columns="g::integer as id, md5(g::text) as label, (g * 1.25)::numeric(12,2) as amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' as at, g % 2 = 0 as even, g * 0.5::float8 as ratio"
# The stored table is built once per cluster and row count.
have=$(psql_bench -tA -c "select coalesce((select reltuples::bigint from pg_class where relname = 'big'), -1)")
if [ "$have" != "$scan_rows" ]; then
  echo "building table big ($scan_rows rows)" >&2
  psql_bench -c "drop table if exists big" -c "create table big as select $columns from generate_series(1, $scan_rows) g" \
    -c "vacuum analyze big"
fi

# Starts `binary` (or $1) on `port` (or $2); its process id in svc (or the variable named $3).
start_service() {
  local bin=${1:-$binary} at=${2:-$port} var=${3:-svc}
  # A service left running by a killed run would answer in place of this one.
  if curl -s -o /dev/null "http://${service_host:-127.0.0.1}:$at/"; then
    echo "port $at is taken" >&2
    exit 1
  fi
  KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$at KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=/tmp/dbpg-bench-$at.log \
    KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL=2 KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:1 \
    "$bin" run >/dev/null 2>&1 &
  printf -v "$var" '%s' "$!"
  await_service "$at" || exit 1
}
# Peak resident memory of the service (or of process $1).
peak_mib() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/${1:-$svc}/status"; }
body() { printf '{"connect_fields":%s,"query_fields":[{"name":"sql","value":"%s"}],"limit":%s}' "$fields" "$1" "$2"; }
# curl's arguments that ask for content coding $1 and decode the answer.
coding_args() {
  case "$1" in
    identity) ;;
    *) printf '%s\n' --compressed -H "Accept-Encoding: $1" ;;
  esac
}
# Streams one load-data request (to port $3, default the service's; asking for
# coding $4, default none); fails unless its last line completed.
stream() {
  local last args
  mapfile -t args < <(coding_args "${4:-identity}")
  last=$(curl -sN "${args[@]}" -X POST "http://127.0.0.1:${3:-$port}/api/v1/load-data" -d "$(body "$1" "$2")" |
    tail -c 120)
  case "$last" in *'"complete":true'*) ;; *) echo "stream did not complete: $last" >&2; return 1 ;; esac
}
# The size in bytes of one checked stream (see `stream`), for the timed runs to match.
checked_size() {
  stream "$@" || return 1
  curl -sN -o /dev/null -w '%{size_download}' -X POST "http://127.0.0.1:${3:-$port}/api/v1/load-data" \
    -d "$(body "$1" "$2")"
}
# Times one stream that curl writes straight to /dev/null, as psql writes the
# JSON COPY: a pipe to another reader would share the two cores with the timed
# stream. Fails unless the stream has the checked size $4.
timed_stream() {
  local t0 t1 size
  t0=$(now)
  size=$(curl -sN -o /dev/null -w '%{size_download}' -X POST "http://127.0.0.1:${3:-$port}/api/v1/load-data" \
    -d "$(body "$1" "$2")")
  t1=$(now)
  [ "$size" = "$4" ] || { echo "stream of $size bytes, the checked one had $4" >&2; return 1; }
  echo "$t1 - $t0" | bc -l
}
now() { date +%s.%N; }
secs() { local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now); echo "$t1 - $t0" | bc -l; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

speed() {
  echo "speed: median of $runs interleaved runs, limit $limit"
  printf '%-10s %9s %14s %16s %12s %8s %8s %9s' workload rows service_rows/s copy_json_rows/s libpq_rows/s \
    svc/copy svc/raw peak_MiB
  # BENCH_BEFORE: another build of the service, streamed in the same interleaved runs.
  if [ -n "${BENCH_BEFORE:-}" ]; then
    printf ' %14s %10s' before_rows/s svc/before
    start_service "$BENCH_BEFORE" $((port + 1)) before_svc
  fi
  printf '\n'
  start_service
  local name n sql
  for name in scan generated; do
    if [ "$name" = scan ]; then
      n=$scan_rows sql="select * from big"
    else
      n=$gen_rows sql="select $columns from generate_series(1, $n) g"
    fi
    local s=() c=() r=() b=() size t
    # Untimed: the stream ends with its complete chunk; both builds send as many bytes.
    size=$(checked_size "$sql" "$limit") || exit 1
    if [ -n "${BENCH_BEFORE:-}" ] && [ "$(checked_size "$sql" "$limit" $((port + 1)))" != "$size" ]; then
      echo "the two builds stream different sizes" >&2
      exit 1
    fi
    for _ in $(seq "$runs"); do
      t=$(timed_stream "$sql" "$limit" "$port" "$size") || exit 1
      s+=("$t")
      if [ -n "${BENCH_BEFORE:-}" ]; then
        t=$(timed_stream "$sql" "$limit" $((port + 1)) "$size") || exit 1
        b+=("$t")
      fi
      c+=("$(secs psql_bench -c "COPY (SELECT row_to_json(t) FROM ($sql) t) TO STDOUT")")
      r+=("$("$build_dir/bench/raw_single_row" "$conninfo" "$sql" | awk '{ print $2 }')")
    done
    local sm cm rm
    sm=$(printf '%s\n' "${s[@]}" | median)
    cm=$(printf '%s\n' "${c[@]}" | median)
    rm=$(printf '%s\n' "${r[@]}" | median)
    printf '%-10s %9s %14s %16s %12s %8s %8s %9s' "$name" "$n" "$(rate "$n" "$sm")" "$(rate "$n" "$cm")" \
      "$(rate "$n" "$rm")" "$(ratio "$cm" "$sm")" "$(ratio "$rm" "$sm")" "$(peak_mib)"
    if [ -n "${BENCH_BEFORE:-}" ]; then
      local bm
      bm=$(printf '%s\n' "${b[@]}" | median)
      printf ' %14s %10s' "$(rate "$n" "$bm")" "$(ratio "$bm" "$sm")"
    fi
    printf '\n'
    echo "  seconds service: ${s[*]}; copy: ${c[*]}; libpq: ${r[*]}${b:+; before: ${b[*]}}" >&2
  done
  stop_service
  if [ -n "${before_svc:-}" ]; then
    kill -TERM "$before_svc" 2>/dev/null || true
    wait "$before_svc" 2>/dev/null || true
    before_svc=
  fi
}

# Peak memory of a fresh service running `count` streams of `sql` at once,
# in content coding $5 (default identity: compression off).
memory_case() {
  local label=$1 count=$2 sql=$3 lim=$4 coding=${5:-identity} pids=() failed=0
  # No cap on connections: past it streams would wait their turn (and time
  # out) instead of running at once.
  local -x KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_OPENED_CONNECTIONS=0
  if [ "$coding" = identity ]; then
    start_service
  else
    KARDOVENTE_PLUGIN_POSTGRES_HTTP_COMPRESSION=$coding start_service
  fi
  for _ in $(seq "$count"); do
    stream "$sql" "$lim" "$port" "$coding" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  printf '%-34s %9s %s\n' "$label" "$(peak_mib)" "$([ $failed = 0 ] && echo ok || echo FAILED)"
  stop_service
}

memory() {
  echo "memory: peak RSS of a fresh service per case, table big of $scan_rows rows"
  printf '%-34s %9s\n' case peak_MiB
  memory_case "idle service" 0 "" 0
  for lim in 0 1000000; do
    memory_case "limit $lim, one stream" 1 "select * from big" "$lim"
    memory_case "limit $lim, four at once" 4 "select * from big" "$lim"
  done
  memory_case "limit 10000, 50 at once" 50 "select * from big" 10000
  local coding
  for coding in gzip zstd; do
    memory_case "$coding, limit 1000000, one stream" 1 "select * from big" 1000000 "$coding"
    memory_case "$coding, limit 1000000, four at once" 4 "select * from big" 1000000 "$coding"
    memory_case "$coding, limit 10000, 50 at once" 50 "select * from big" 10000 "$coding"
  done
}

. bench/load_data_coding.sh

case "$what" in
  speed) speed ;;
  coding) coding ;;
  memory) memory ;;
  all) speed; coding; memory ;;
  *) echo "usage: $0 [speed|coding|memory|all]" >&2; exit 2 ;;
esac
