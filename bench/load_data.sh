#!/usr/bin/env bash
# Streaming benchmark: rows per second of POST /api/v1/load-data against the
# server's own JSON COPY and a raw single-row libpq read of the same query, and
# the service's peak resident memory. Usage: bench/load_data.sh [rows...]
set -euo pipefail
cd "$(dirname "$0")/.."

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000000 5000000)
limit=${BENCH_LIMIT:-10000}
runs=${BENCH_RUNS:-3}
port=${BENCH_HTTP_PORT:-16050}
build_dir=${BENCH_BUILD_DIR:-build-release}

scripts/deps.sh
# Quiet when all goes well; the build's own output when it fails.
quiet() { local out; out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; return 1; }; }
quiet cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
quiet ninja -C "$build_dir" database-postgres raw_single_row

export DBPG_PG_DIR=/tmp/dbpg-bench DBPG_PG_PORT=${BENCH_PG_PORT:-55434} DBPG_PG_USER=bench DBPG_PG_DB=bench
eval "$(scripts/pg_sandbox.sh start)"
trap 'kill "${svc:-0}" 2>/dev/null || true; scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true' EXIT

conninfo="host=127.0.0.1 port=$DBPG_TEST_PG_PORT user=bench dbname=bench password=$DBPG_TEST_PG_PASSWORD"
fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"bench\"},{\"name\":\"login\",\"value\":\"bench\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"

now() { date +%s.%N; }
best() { if [ -z "$1" ]; then echo "$2"; else awk -v a="$1" -v b="$2" 'BEGIN { print (b < a ? b : a) }'; fi; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

printf '%-9s %14s %14s %14s %8s %8s %10s\n' rows service_rows/s copy_json_rows/s raw_rows/s svc/copy svc/raw peak_MiB
for n in "${counts[@]}"; do
  sql="select g::bigint as id, md5(g::text) as label, (g * 1.25)::numeric(12,2) as amount, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' as at, g % 2 = 0 as even, g * 0.5::float8 as ratio from generate_series(1, $n) g"

  # A fresh service per row count, so its peak memory belongs to this run.
  KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$port KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=/tmp/dbpg-bench.log \
    KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL=2 KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:1 \
    "$build_dir/src/cmd/database-postgres" run >/dev/null 2>&1 &
  svc=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/health-check" >/dev/null && break; sleep 0.1; done

  body="{\"connect_fields\":$fields,\"query_fields\":[{\"name\":\"sql\",\"value\":\"$sql\"}],\"limit\":$limit}"
  # Best of $runs for each way: the machine is shared, the best run is the least disturbed.
  svc_secs=; copy_secs=; raw_secs=
  for _ in $(seq "$runs"); do
    t0=$(now)
    last=$(curl -sN -X POST "http://127.0.0.1:$port/api/v1/load-data" -d "$body" | tail -c 120)
    t1=$(now)
    case "$last" in *'"complete":true'*) ;; *) echo "stream did not complete: $last" >&2; exit 1 ;; esac
    svc_secs=$(best "$svc_secs" "$(echo "$t1 - $t0" | bc -l)")

    t2=$(now)
    PGPASSWORD=$DBPG_TEST_PG_PASSWORD psql -X -q -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" -U bench -d bench \
      -c "COPY (SELECT row_to_json(t) FROM ($sql) t) TO STDOUT" >/dev/null
    t3=$(now)
    copy_secs=$(best "$copy_secs" "$(echo "$t3 - $t2" | bc -l)")
    raw_secs=$(best "$raw_secs" "$("$build_dir/bench/raw_single_row" "$conninfo" "$sql" | awk '{ print $2 }')")
  done
  peak_kb=$(awk '/VmHWM/ { print $2 }' "/proc/$svc/status")
  kill -TERM "$svc"; wait "$svc" 2>/dev/null || true

  svc_rate=$(rate "$n" "$svc_secs")
  copy_rate=$(rate "$n" "$copy_secs")
  raw_rate=$(rate "$n" "$raw_secs")
  printf '%-9s %14s %14s %14s %8.2f %8.2f %10.1f\n' "$n" "$svc_rate" "$copy_rate" "$raw_rate" \
    "$(echo "$svc_rate / $copy_rate" | bc -l)" "$(echo "$svc_rate / $raw_rate" | bc -l)" "$(echo "$peak_kb / 1024" | bc -l)"
done
