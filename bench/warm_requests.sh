#!/usr/bin/env bash
# Warm requests: get-rows, get-columns and aggregate through the service once
# its database connections are kept, against pgbench on open connections
# running (a) the caller's statements only and (b) exactly what the service
# sends: the session settings pipelined with each statement, then the reset
# where the caller's SQL ran. Per operation and client count: p50/p99, the
# rate, the service's own CPU time per request (from /proc, all its threads)
# and its system calls per request (perf, when it can count them). Service
# and pgbench runs interleaved, medians of BENCH_RUNS.
# Usage: bench/warm_requests.sh
# BENCH_BEFORE=<binary> runs another build of the service (on the next port)
# in the same interleaved runs and reports its rate beside this build's.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-3}
port=${BENCH_HTTP_PORT:-16052}
build_dir=${BENCH_BUILD_DIR:-build-release}
single=${BENCH_SINGLE_REQUESTS:-300}
multi=${BENCH_MULTI_REQUESTS:-40}
# Connections kept (per set of connection fields and in all): a get-rows
# request holds two at once, so 64 clients need 128.
keep=${BENCH_KEEP_CONNECTIONS:-128}

scripts/deps.sh
. bench/lib.sh
build_release database-postgres request_overhead

# Room for two services' kept connections and pgbench's.
export DBPG_PG_MAX_CONNECTIONS=${DBPG_PG_MAX_CONNECTIONS:-$((3 * keep + 20))}
export DBPG_PG_DIR=${BENCH_PG_DIR:-/tmp/dbpg-bench-warm} DBPG_PG_PORT=${BENCH_PG_PORT:-55436} DBPG_PG_USER=bench DBPG_PG_DB=bench
eval "$(scripts/pg_sandbox.sh start)"
work=$(mktemp -d)
trap '{ for p in ${svc:-} ${before_svc:-}; do kill "$p" 2>/dev/null || true; done; }; rm -rf "$work"; scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true' EXIT

export PGPASSWORD=$DBPG_TEST_PG_PASSWORD PGHOST=127.0.0.1 PGPORT=$DBPG_TEST_PG_PORT PGUSER=bench PGDATABASE=bench
psql -X -q -c "drop table if exists items; create table items as select g as id, md5(g::text) as label, \
  (g * 1.25)::numeric(12,2) as amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' as at \
  from generate_series(1, 1000) g; analyze items"

fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"bench\"},{\"name\":\"login\",\"value\":\"bench\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
user_sql="select * from items"
query="[{\"name\":\"sql\",\"value\":\"$user_sql\"}]"
rule='{"table_name":["public","items"],"foreign_key":null,"join_table":null,"join_column":null,"join_type":null,"group":null,"column":[{"name":"id","as":"n","fun":"COUNT"},{"name":"amount","as":"total","fun":"SUM"}],"sort":null,"filter":[{"name":"amount","action":"GT","value":100,"logical":"and","group_uid":"","child":null}],"select":null,"limit":null,"offset":null}'

ops=(get-rows get-columns aggregate)
declare -A path body
path[get-rows]=/api/v1/get-rows
body[get-rows]="{\"connect_fields\":$fields,\"query_fields\":$query,\"limit\":50,\"offset\":0,\"order_by\":\"id\",\"sort_order\":1}"
path[get-columns]=/api/v1/get-columns
body[get-columns]="{\"connect_fields\":$fields,\"query_fields\":$query}"
path[aggregate]=/api/v1/aggregate
body[aggregate]="{\"connect_fields\":$fields,\"rule_group\":[$rule]}"
# The statements each request runs, as pgbench transactions: the caller's
# statements (<op>.sql), and what the service sends for them (<op>.sent.sql).
page="SELECT * FROM ($user_sql) t  ORDER BY \"id\" ASC LIMIT 50;"
count="SELECT COUNT(*) FROM ($user_sql) t ;"
columns="SELECT * FROM ($user_sql) t  WHERE 1 = 0;"
aggregate='SELECT COUNT("items"."id") AS "n", SUM("items"."amount") AS "total" FROM "public"."items" AS "items" WHERE "items"."amount" > 100;'
settings="SELECT set_config('DateStyle', 'ISO', true), set_config('IntervalStyle', 'postgres', true), \
set_config('extra_float_digits', '3', true), set_config('TimeZone', 'UTC', true);"
printf '%s\n%s\n' "$page" "$count" >"$work/get-rows.sql"
printf '%s\n' "$columns" >"$work/get-columns.sql"
printf '%s\n' "$aggregate" >"$work/aggregate.sql"
sent() { # <statement> [reset]: the settings and the statement in one sync group
  printf '\\startpipeline\n%s\n%s\n\\endpipeline\n' "$settings" "$1"
  [ -z "${2:-}" ] || printf 'DISCARD ALL;\n'
}
{ sent "$page" reset; sent "$count" reset; } >"$work/get-rows.sent.sql"
sent "$columns" reset >"$work/get-columns.sent.sql"
sent "$aggregate" >"$work/aggregate.sent.sql"

# start_service <binary> <port> <log>
start_service() {
  KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$2 KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=$3 \
    KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL=2 KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:1 \
    KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_OPENED_CONNECTIONS=$keep \
    KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_IDLE_CONNECTIONS=$keep \
    KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_IDLE_TOTAL=$keep \
    "$1" run >/dev/null 2>&1 &
}
start_service "$build_dir/src/cmd/database-postgres" "$port" "$work/service.log"
svc=$!
await_service "$port" "$work/service.log"
before_port=$((port + 1))
if [ -n "${BENCH_BEFORE:-}" ]; then
  start_service "$BENCH_BEFORE" "$before_port" "$work/before.log"
  before_svc=$!
  await_service "$before_port" "$work/before.log"
fi

tool=$build_dir/bench/request_overhead
# CPU time of every thread of process $1, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
# System calls are counted with perf where it can count them.
counting=0
if command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter -p "$svc" -o /dev/null -- true 2>/dev/null; then
  counting=1
fi
# <pid> <port> <clients> <requests> <op> -> "mean p50 p99 rate cpu_us_per_request syscalls_per_request"
measured() {
  local pid=$1 at=$2 c=$3 n=$4 op=$5 before after out calls=-
  before=$(cpu_ns "$pid")
  if [ "$counting" = 1 ]; then
    out=$(perf stat -x, -e raw_syscalls:sys_enter -p "$pid" -o "$work/calls" -- \
      "$tool" http "$at" "$c" "$n" "${path[$op]}" "${body[$op]}")
    calls=$(awk -F, -v r=$((c * n)) '/sys_enter/ { printf "%.1f", $1 / r }' "$work/calls")
  else
    out=$("$tool" http "$at" "$c" "$n" "${path[$op]}" "${body[$op]}")
  fi
  after=$(cpu_ns "$pid")
  echo "$out $(awk -v d=$((after - before)) -v r=$((c * n)) 'BEGIN { printf "%.0f", d / r / 1000 }') $calls"
}
service() { measured "$svc" "$port" "$@"; }
before() { measured "$before_svc" "$before_port" "$@"; }
# pgbench on connections opened before the clock starts: "mean p50 p99 rate"
# (pgbench gives no percentiles without a log; mean stands in for them).
bare() {
  local out lat tps
  out=$(pgbench -n -M extended -c "$1" -j "$(($1 < 4 ? $1 : 4))" -t "$2" -f "$work/$3${4:-}.sql" 2>&1)
  lat=$(awk '/^latency average/ { print $4 }' <<<"$out")
  tps=$(awk '/^tps/ { print $3 }' <<<"$out")
  echo "$lat $lat $lat $tps"
}
# Warm up: the service keeps its connections, pgbench's server processes start.
for op in "${ops[@]}"; do
  service 64 3 "$op" >/dev/null; bare 4 10 "$op" >/dev/null; bare 4 10 "$op" .sent >/dev/null
  [ -z "${BENCH_BEFORE:-}" ] || before 64 3 "$op" >/dev/null
done

declare -A svc_runs bare_runs sent_runs before_runs
for _ in $(seq "$runs"); do
  for clients in 1 16 64; do
    n=$([ "$clients" = 1 ] && echo "$single" || echo "$multi")
    for op in "${ops[@]}"; do
      svc_runs[$op/$clients]+="$(service "$clients" "$n" "$op")"$'\n'
      bare_runs[$op/$clients]+="$(bare "$clients" "$n" "$op")"$'\n'
      sent_runs[$op/$clients]+="$(bare "$clients" "$n" "$op" .sent)"$'\n'
      [ -z "${BENCH_BEFORE:-}" ] || before_runs[$op/$clients]+="$(before "$clients" "$n" "$op")"$'\n'
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$1" 'NF { print $c }' | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
printf '%-12s %7s %9s %9s %9s %8s %8s %11s %6s %11s %6s\n' operation clients 'p50 ms' 'p99 ms' 'req/s' 'cpu us' 'calls' \
  'caller tps' ratio 'sent tps' ratio
for clients in 1 16 64; do
  for op in "${ops[@]}"; do
    s=${svc_runs[$op/$clients]} b=${bare_runs[$op/$clients]} t=${sent_runs[$op/$clients]}
    sr=$(col 4 <<<"$s") br=$(col 4 <<<"$b") tr=$(col 4 <<<"$t") cpu=$(col 5 <<<"$s")
    calls=$([ "$counting" = 1 ] && col 6 <<<"$s" || echo -)
    printf '%-12s %7s %9s %9s %9s %8s %8s %11s %6s %11s %6s' "$op" "$clients" "$(col 2 <<<"$s")" "$(col 3 <<<"$s")" \
      "$sr" "$cpu" "$calls" "$br" "$(ratio "$sr" "$br")" "$tr" "$(ratio "$sr" "$tr")"
    if [ -n "${BENCH_BEFORE:-}" ]; then
      p=${before_runs[$op/$clients]}
      pr=$(col 4 <<<"$p") pcpu=$(col 5 <<<"$p")
      printf '  | before: p50 %s ms, %s req/s, cpu %s us, calls %s; this/before rate %s, cpu %s' "$(col 2 <<<"$p")" "$pr" \
        "$pcpu" "$([ "$counting" = 1 ] && col 6 <<<"$p" || echo -)" "$(ratio "$sr" "$pr")" "$(ratio "$cpu" "$pcpu")"
    fi
    printf '\n'
  done
done
curl -s "http://127.0.0.1:$port/metrics_v2" | grep '^postgres_connections' || true
