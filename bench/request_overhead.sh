#!/usr/bin/env bash
# Request overhead of operations that open a database connection per request:
# check-connection, get-columns and get-rows through the service against a
# bare libpq program doing the same statements on a new connection per request,
# at 1 and 16 concurrent clients, interleaved. Usage: bench/request_overhead.sh
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${BENCH_RUNS:-3}
port=${BENCH_HTTP_PORT:-16051}
build_dir=${BENCH_BUILD_DIR:-build-release}
single=${BENCH_SINGLE_REQUESTS:-100}
multi=${BENCH_MULTI_REQUESTS:-25}

scripts/deps.sh
. bench/lib.sh
build_release database-postgres request_overhead

export DBPG_PG_DIR=${BENCH_PG_DIR:-/tmp/dbpg-bench-overhead} DBPG_PG_PORT=${BENCH_PG_PORT:-55435} DBPG_PG_USER=bench DBPG_PG_DB=bench
eval "$(scripts/pg_sandbox.sh start)"
trap '{ [ -z "${svc:-}" ] || kill "$svc" 2>/dev/null || true; }; scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true' EXIT

export PGPASSWORD=$DBPG_TEST_PG_PASSWORD
psql -X -q -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" -U bench -d bench -c \
  "drop table if exists items; create table items as select g as id, md5(g::text) as label, (g * 1.25)::numeric(12,2) as amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' as at from generate_series(1, 1000) g"

conninfo="host=127.0.0.1 port=$DBPG_TEST_PG_PORT user=bench dbname=bench password=$DBPG_TEST_PG_PASSWORD client_encoding=UTF8"
fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"bench\"},{\"name\":\"login\",\"value\":\"bench\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
user_sql="select * from items"
query="[{\"name\":\"sql\",\"value\":\"$user_sql\"}]"

KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$port KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=/tmp/dbpg-bench-overhead.log \
  KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL=2 KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:1 \
  "$build_dir/src/cmd/database-postgres" run >/dev/null 2>&1 &
svc=$!
await_service "$port"

tool=$build_dir/bench/request_overhead
# name | path | body | statements the service runs, for the bare program
ops=(check-connection get-columns get-rows)
declare -A path body
path[check-connection]=/api/module/v1/check-connection
body[check-connection]="{\"connect_fields\":$fields}"
path[get-columns]=/api/v1/get-columns
body[get-columns]="{\"connect_fields\":$fields,\"query_fields\":$query}"
path[get-rows]=/api/v1/get-rows
body[get-rows]="{\"connect_fields\":$fields,\"query_fields\":$query,\"limit\":50,\"offset\":0,\"order_by\":\"id\",\"sort_order\":1}"
bare() {
  case "$1" in
    check-connection) "$tool" bare "$2" "$3" "$conninfo" "select 1" ;;
    get-columns) "$tool" bare "$2" "$3" "$conninfo" "SELECT * FROM ($user_sql) t  WHERE 1 = 0" ;;
    get-rows) "$tool" bare "$2" "$3" "$conninfo" "SELECT * FROM ($user_sql) t  ORDER BY \"id\" ASC LIMIT 50" \
      "SELECT COUNT(*) FROM ($user_sql) t " ;;
  esac
}

# Best (lowest mean latency) of $runs interleaved runs of each way.
declare -A best_svc best_bare
keep_best() { # var key "mean p50 p99 rate"
  local -n store=$1
  if [ -z "${store[$2]:-}" ] || awk -v a="${store[$2]%% *}" -v b="${3%% *}" 'BEGIN { exit !(b < a) }'; then store[$2]=$3; fi
}
for _ in $(seq "$runs"); do
  for clients in 1 16; do
    n=$([ "$clients" = 1 ] && echo "$single" || echo "$multi")
    for op in "${ops[@]}"; do
      keep_best best_svc "$op/$clients" "$("$tool" http "$port" "$clients" "$n" "${path[$op]}" "${body[$op]}")"
      keep_best best_bare "$op/$clients" "$(bare "$op" "$clients" "$n")"
    done
  done
done

printf '%-17s %7s %22s %22s %9s %9s\n' operation clients 'service mean/p99 ms' 'bare mean/p99 ms' 'svc/bare' 'req/s svc'
for clients in 1 16; do
  for op in "${ops[@]}"; do
    read -r sm _ sp sr <<<"${best_svc[$op/$clients]}"
    read -r bm _ bp br <<<"${best_bare[$op/$clients]}"
    printf '%-17s %7s %22s %22s %9s %9s\n' "$op" "$clients" "$sm / $sp" "$bm / $bp" \
      "$(awk -v a="$sm" -v b="$bm" 'BEGIN { printf "%.2f", a / b }')" "$sr (bare $br)"
  done
done
