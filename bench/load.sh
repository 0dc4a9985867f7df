#!/usr/bin/env bash
# Load scenarios with wrk against the Release service and a throwaway
# PostgreSQL: health check, info, get-columns, get-rows, aggregate and
# load-data at 1, 16 and 64 connections, with pgbench running the service's
# statements as the reference (new connection per transaction with -C, and
# kept connections without). Usage: bench/load.sh
#   BENCH_SECONDS   seconds per scenario (30)
#   BENCH_CONNS     connection counts ("1 16 64")
#   BENCH_OPS       scenarios (all six)
#   BENCH_PG_PORT, BENCH_PG_DIR, BENCH_HTTP_PORT, BENCH_BUILD_DIR
# Prints one table row per scenario: requests/s, p50/p99 latency, failed
# requests (socket errors, non-200 answers, bodies without their success
# mark), the service's peak resident memory during the scenario and the
# bench database's connections left open once it ended.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-30}
conns=${BENCH_CONNS:-1 16 64}
ops=${BENCH_OPS:-health info get-columns get-rows aggregate load-data}
port=${BENCH_HTTP_PORT:-16052}
build_dir=${BENCH_BUILD_DIR:-build-release}
rows=${BENCH_ROWS:-1000}
# Connections the service keeps (per set of fields and in all): a get-rows
# request holds two at once, so 64 clients need 128.
keep=${BENCH_KEEP_CONNECTIONS:-128}

scripts/deps.sh
. bench/lib.sh
build_release database-postgres

export DBPG_PG_DIR=${BENCH_PG_DIR:-/tmp/dbpg-bench-load} DBPG_PG_PORT=${BENCH_PG_PORT:-55436} DBPG_PG_USER=bench DBPG_PG_DB=bench
eval "$(scripts/pg_sandbox.sh start)"
work=$(mktemp -d /tmp/dbpg-bench-load-XXXXXX)
trap '{ [ -z "${svc:-}" ] || kill "$svc" 2>/dev/null || true; }; scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

export PGPASSWORD=$DBPG_TEST_PG_PASSWORD
psql_bench() { psql -X -q -At -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" -U bench -d bench "$@"; }
PGOPTIONS='-c client_min_messages=warning' psql_bench -c "drop table if exists items; create table items as select g as id, md5(g::text) as label,
  (g % 10) as grp, (g * 1.25)::numeric(12,2) as amount,
  timestamptz '2024-01-01 00:00:00+00' + g * interval '1 minute' as at from generate_series(1, $rows) g;
  alter table items add primary key (id); analyze items"
fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"bench\"},{\"name\":\"login\",\"value\":\"bench\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
user_sql="select * from items"
query="[{\"name\":\"sql\",\"value\":\"$user_sql\"}]"
rules="[{\"table_name\":[\"public\",\"items\"],\"column\":[{\"name\":\"grp\"},{\"name\":\"amount\",\"fun\":\"SUM\",\"as\":\"total\"}],\"group\":[\"grp\"],\"sort\":[{\"name\":\"grp\",\"direction\":1}]}]"

# name | method | path | body | text that every successful answer holds
declare -A method path body mark sql
method[health]=GET path[health]=/api/health-check body[health]= mark[health]='"version"'
method[info]=GET path[info]=/api/v1/info body[info]= mark[info]='"connect_fields"'
method[get-columns]=POST path[get-columns]=/api/v1/get-columns mark[get-columns]='"columns":['
body[get-columns]="{\"connect_fields\":$fields,\"query_fields\":$query}"
method[get-rows]=POST path[get-rows]=/api/v1/get-rows mark[get-rows]="\"total\":$rows"
body[get-rows]="{\"connect_fields\":$fields,\"query_fields\":$query,\"limit\":50,\"offset\":0,\"order_by\":\"id\",\"sort_order\":1}"
method[aggregate]=POST path[aggregate]=/api/v1/aggregate mark[aggregate]='"total":'
body[aggregate]="{\"connect_fields\":$fields,\"rule_group\":$rules}"
method[load-data]=POST path[load-data]=/api/v1/load-data mark[load-data]='"complete":true'
body[load-data]="{\"connect_fields\":$fields,\"query_fields\":$query,\"limit\":250}"
# The statements the service runs for each, for pgbench.
sql[get-columns]="SELECT * FROM ($user_sql) t  WHERE 1 = 0;"
sql[get-rows]="SELECT * FROM ($user_sql) t  ORDER BY \"id\" ASC LIMIT 50;
SELECT COUNT(*) FROM ($user_sql) t ;"
sql[aggregate]='SELECT "t1"."grp", "t1"."total" FROM (SELECT "items"."grp" AS "grp", SUM("items"."amount") AS "total" FROM "public"."items" GROUP BY "items"."grp") AS "t1" ORDER BY "t1"."grp" ASC;'
sql[load-data]="$user_sql;"

lua() { # method body mark
  local esc_body esc_mark
  esc_body=$(printf '%s' "$2" | sed 's/\\/\\\\/g; s/"/\\"/g')
  esc_mark=$(printf '%s' "$3" | sed 's/\\/\\\\/g; s/"/\\"/g')
  cat <<EOF
wrk.method = "$1"
wrk.body = "$esc_body"
wrk.headers["Content-Type"] = "application/json"
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) bad = 0 end
function response(status, headers, body)
  if status ~= 200 or not string.find(body, "$esc_mark", 1, true) then bad = bad + 1 end
end
function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + t:get("bad") end
  io.write(string.format("failed %d\n", b + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout))
  io.write(string.format("p50us %d\np99us %d\n", latency:percentile(50), latency:percentile(99)))
end
EOF
}

log=$work/service.log
KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$port KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=$log \
  KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL=2 KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:1 \
  KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_OPENED_CONNECTIONS=$keep \
  KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_IDLE_CONNECTIONS=$keep \
  KARDOVENTE_PLUGIN_POSTGRES_DATABASE_MAX_IDLE_TOTAL=$keep \
  "$build_dir/src/cmd/database-postgres" run >/dev/null 2>&1 &
svc=$!
await_service "$port" "$log"

# Connections of the bench database other than the asking one, of pgbench
# or of the service; the service's count leaves out the idle ones it keeps for
# reuse (its own gauge), so what remains was left behind.
open_conns() { # pgbench|service
  local op='<>' kept=0
  if [ "$1" = pgbench ]; then
    op='='
  else
    kept=$(curl -s "http://127.0.0.1:$port/metrics_v2" | awk '/^postgres_connections_idle[{ ]/ { print $NF }')
  fi
  psql_bench -c "select count(*) - ${kept:-0} from pg_stat_activity where datname = 'bench'
    and pid <> pg_backend_pid() and application_name $op 'pgbench'"
}
settled_conns() { # pgbench|service
  local n
  for _ in $(seq 50); do
    n=$(open_conns "$1")
    [ "$n" = 0 ] && break
    sleep 0.1
  done
  echo "$n"
}

ms() { awk -v u="$1" 'BEGIN { printf "%.2f", u / 1000 }'; }

printf '| scenario | conns | way | req/s | p50 ms | p99 ms | failed | peak RSS MiB | left open |\n'
printf '| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: | ---: |\n'
for op in $ops; do
  script=$work/$op.lua
  lua "${method[$op]}" "${body[$op]}" "${mark[$op]}" >"$script"
  for c in $conns; do
    threads=$((c < 2 ? c : 2))
    echo 5 >"/proc/$svc/clear_refs"  # restarts the peak resident figure
    out=$(wrk -t "$threads" -c "$c" -d "${seconds}s" --timeout 30s -s "$script" "http://127.0.0.1:$port${path[$op]}")
    rss=$(awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$svc/status")
    rate=$(awk '/^Requests\/sec/ { print int($2) }' <<<"$out")
    fails=$(awk '/^failed/ { print $2 }' <<<"$out")
    non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
    p50=$(awk '/^p50us/ { print $2 }' <<<"$out")
    p99=$(awk '/^p99us/ { print $2 }' <<<"$out")
    left=$(settled_conns service)
    printf '| %s | %s | service | %s | %s | %s | %s | %s | %s |\n' "$op" "$c" "$rate" "$(ms "$p50")" "$(ms "$p99")" \
      "$((fails + ${non2xx:-0}))" "$rss" "$left"
    [ -n "${sql[$op]:-}" ] || continue
    printf '%s\n' "${sql[$op]}" >"$work/$op.sql"
    for connect in -C ""; do
      rm -f "$work"/pgb.*
      pg_out=$(cd "$work" && pgbench -n $connect -c "$c" -j "$threads" -T "$seconds" -f "$op.sql" -l --log-prefix=pgb \
        -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" -U bench bench 2>&1)
      tps=$(awk '/^tps/ { print int($3) }' <<<"$pg_out")
      failed=$(awk '/failed transactions/ { print $5 }' <<<"$pg_out")
      [ -n "$tps" ] || printf '%s\n' "$pg_out" >&2
      # Latency per transaction from the gaps between one client's ends, so
      # that -C counts its connection set-up (the log's own field leaves it out).
      read -r p50 p99 < <(cat "$work"/pgb.* |
        awk '{ t = $5 * 1000000 + $6; if ($1 in last) print t - last[$1]; last[$1] = t }' | sort -n |
        awk '{ v[NR] = $1 } END { printf "%d %d\n", v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1] }')
      way=$([ -n "$connect" ] && echo "pgbench -C" || echo "pgbench")
      printf '| %s | %s | %s | %s | %s | %s | %s | | %s |\n' "$op" "$c" "$way" "$tps" "$(ms "$p50")" "$(ms "$p99")" \
        "${failed:-0}" "$(settled_conns pgbench)"
    done
  done
done

# Shutdown closes the kept connections too.
kill -TERM "$svc"
wait "$svc" || true
svc=  # stopped: nothing left for the exit trap to kill
echo "connections of the bench database after the service stopped: $(settled_conns service)"
