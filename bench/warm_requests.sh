#!/usr/bin/env bash
# Warm requests: get-rows, get-columns and aggregate through the service once
# its database connections are kept, against pgbench running the same
# statements on open connections. Latency at 1 client, request rates at 16 and
# 64 clients; service and pgbench runs interleaved, medians of BENCH_RUNS.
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
# The statements each request runs, as pgbench transactions.
cat >"$work/get-rows.sql" <<EOF
SELECT * FROM ($user_sql) t  ORDER BY "id" ASC LIMIT 50;
SELECT COUNT(*) FROM ($user_sql) t ;
EOF
cat >"$work/get-columns.sql" <<EOF
SELECT * FROM ($user_sql) t  WHERE 1 = 0;
EOF
cat >"$work/aggregate.sql" <<EOF
SELECT COUNT("items"."id") AS "n", SUM("items"."amount") AS "total" FROM "public"."items" AS "items" WHERE "items"."amount" > 100;
EOF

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
service() { "$tool" http "${at:-$port}" "$1" "$2" "${path[$3]}" "${body[$3]}"; } # clients requests op -> mean p50 p99 rate
before() { at=$before_port service "$@"; }
# pgbench on connections opened before the clock starts: "mean p50 p99 rate"
# (pgbench gives no percentiles without a log; mean stands in for them).
bare() {
  local out lat tps
  out=$(pgbench -n -M extended -c "$1" -j "$(($1 < 4 ? $1 : 4))" -t "$2" -f "$work/$3.sql" 2>&1)
  lat=$(awk '/^latency average/ { print $4 }' <<<"$out")
  tps=$(awk '/^tps/ { print $3 }' <<<"$out")
  echo "$lat $lat $lat $tps"
}
# Warm up: the service keeps its connections, pgbench's server processes start.
for op in "${ops[@]}"; do
  service 64 3 "$op" >/dev/null; bare 4 10 "$op" >/dev/null
  [ -z "${BENCH_BEFORE:-}" ] || before 64 3 "$op" >/dev/null
done

declare -A svc_runs bare_runs before_runs
for _ in $(seq "$runs"); do
  for clients in 1 16 64; do
    n=$([ "$clients" = 1 ] && echo "$single" || echo "$multi")
    for op in "${ops[@]}"; do
      svc_runs[$op/$clients]+="$(service "$clients" "$n" "$op")"$'\n'
      bare_runs[$op/$clients]+="$(bare "$clients" "$n" "$op")"$'\n'
      [ -z "${BENCH_BEFORE:-}" ] || before_runs[$op/$clients]+="$(before "$clients" "$n" "$op")"$'\n'
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$1" 'NF { print $c }' | median; }
printf '%-12s %7s %14s %14s %12s %12s %10s\n' operation clients 'svc p50 ms' 'svc p99 ms' 'pgbench ms' 'svc req/s' 'pgbench tps' 
for clients in 1 16 64; do
  for op in "${ops[@]}"; do
    s=${svc_runs[$op/$clients]} b=${bare_runs[$op/$clients]}
    sr=$(col 4 <<<"$s") br=$(col 4 <<<"$b")
    printf '%-12s %7s %14s %14s %12s %12s %10s  rate ratio %s' "$op" "$clients" "$(col 2 <<<"$s")" "$(col 3 <<<"$s")" \
      "$(col 1 <<<"$b")" "$sr" "$br" "$(awk -v a="$sr" -v b="$br" 'BEGIN { printf "%.2f", a / b }')"
    if [ -n "${BENCH_BEFORE:-}" ]; then
      p=${before_runs[$op/$clients]}
      pr=$(col 4 <<<"$p")
      printf '  before p50 %s ms, %s req/s, ratio %s, this / before %s' "$(col 2 <<<"$p")" "$pr" \
        "$(awk -v a="$pr" -v b="$br" 'BEGIN { printf "%.2f", a / b }')" "$(awk -v a="$sr" -v b="$pr" 'BEGIN { printf "%.2f", a / b }')"
    fi
    printf '\n'
  done
done
curl -s "http://127.0.0.1:$port/metrics_v2" | grep '^postgres_connections' || true
