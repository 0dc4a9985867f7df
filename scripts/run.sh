#!/usr/bin/env bash
# Local demo: builds the service (release), starts a throwaway PostgreSQL with a
# small demo database, a throwaway RabbitMQ node for log shipping and a
# stand-in service-discovery registry, all on loopback, runs the service, and prints the API browser's address and
# ready-to-paste requests once it answers.
#
# Ctrl-C stops everything this script started. The demo database is removed
# too, unless DBPG_DEMO_KEEP_DB=1 is set (it then keeps running for the next
# run; DBPG_PG_DIR=<dir> scripts/pg_sandbox.sh stop removes it).
#
# Settings: DBPG_RUN_BUILD_DIR (build-release), DBPG_RUN_BUILD_TYPE (Release), DBPG_PG_DIR (/tmp/dbpg-demo),
# DBPG_PG_PORT (55433), KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT (6050),
# DBPG_DEMO_REGISTRY_PORT (6051), DBPG_DEMO_DIR (/tmp/dbpg-demo-run: logs),
# DBPG_MQ_DIR (/tmp/dbpg-demo-mq), DBPG_MQ_NODENAME (dbpg_demo).
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '==> %s\n' "$*"; }

say "Checking dependencies (scripts/deps.sh; installs Debian and npm packages when missing)"
scripts/deps.sh

build_dir=${DBPG_RUN_BUILD_DIR:-build-release}
build_type=${DBPG_RUN_BUILD_TYPE:-Release}
if [ -x "$build_dir/src/cmd/database-postgres" ]; then
  say "Building the service in $build_dir (only what changed)"
else
  say "Building the service in $build_dir: the first build compiles everything and takes several minutes"
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
ninja -C "$build_dir" database-postgres || { echo "the build failed" >&2; exit 1; }

run_dir=${DBPG_DEMO_DIR:-/tmp/dbpg-demo-run}
mkdir -p "$run_dir"
export DBPG_PG_DIR=${DBPG_PG_DIR:-/tmp/dbpg-demo}
export DBPG_PG_PORT=${DBPG_PG_PORT:-55433}
export DBPG_PG_USER=demo DBPG_PG_DB=demo DBPG_PG_PASSWORD=${DBPG_PG_PASSWORD:-demo}
port=${KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT:-6050}
registry_port=${DBPG_DEMO_REGISTRY_PORT:-6051}

pg_started=0
mq_started=0
registry=""
service=""
cleanup() {
  # A second Ctrl-C must not cut the clean-up short and leave the servers running.
  trap - EXIT
  trap '' INT TERM
  echo
  if [ -n "$service" ]; then
    say "Stopping the service"
    # Ctrl-C reached the service as well; anything else gets a TERM of its own.
    for _ in $(seq 1 20); do
      kill -0 "$service" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$service" 2>/dev/null || true
    wait "$service" 2>/dev/null || true
  fi
  if [ -n "$registry" ]; then
    kill -TERM "$registry" 2>/dev/null || true
    wait "$registry" 2>/dev/null || true
  fi
  if [ "$mq_started" = 1 ]; then
    say "Stopping and removing the demo broker"
    scripts/mq_sandbox.sh stop >/dev/null 2>&1 || true
  fi
  if [ "$pg_started" = 1 ]; then
    if [ "${DBPG_DEMO_KEEP_DB:-0}" = 1 ]; then
      say "The demo database keeps running on 127.0.0.1:$DBPG_PG_PORT (DBPG_DEMO_KEEP_DB=1)."
      say "Remove it with: DBPG_PG_DIR=$DBPG_PG_DIR scripts/pg_sandbox.sh stop"
    else
      say "Stopping and removing the demo database (set DBPG_DEMO_KEEP_DB=1 to keep it next time)"
      scripts/pg_sandbox.sh stop
    fi
  fi
  say "Stopped. Logs are in $run_dir."
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if scripts/pg_sandbox.sh env >/dev/null 2>&1; then
  say "Using the demo database already running on 127.0.0.1:$DBPG_PG_PORT"
else
  say "Starting a throwaway PostgreSQL on 127.0.0.1:$DBPG_PG_PORT ($DBPG_PG_DIR)"
  pg_started=1
fi
eval "$(scripts/pg_sandbox.sh start)"
PGPASSWORD=$DBPG_TEST_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" \
  -U demo -d demo -f scripts/demo.sql >/dev/null 2>"$run_dir/demo-sql.log" ||
  { cat "$run_dir/demo-sql.log" >&2; exit 1; }

# Log lines go to a broker once the service has registered.
export DBPG_MQ_DIR=${DBPG_MQ_DIR:-/tmp/dbpg-demo-mq} DBPG_MQ_NODENAME=${DBPG_MQ_NODENAME:-dbpg_demo}
say "Starting a throwaway RabbitMQ node for log shipping ($DBPG_MQ_DIR; takes a few seconds)"
mq_started=1
mq_env=$(scripts/mq_sandbox.sh start 2>"$run_dir/broker.log") ||
  { cat "$run_dir/broker.log" >&2; exit 1; }
eval "$mq_env"
export KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_HOST=$DBPG_TEST_MQ_HOST
export KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PORT=$DBPG_TEST_MQ_PORT
export KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_USER=$DBPG_TEST_MQ_USER
export KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD=$DBPG_TEST_MQ_PASSWORD

say "Starting a stand-in service-discovery registry on 127.0.0.1:$registry_port"
# Its own session: Ctrl-C reaches the service first, which deregisters from it.
setsid python3 scripts/demo_registry.py --port "$registry_port" --log "$run_dir/registry.log" &
registry=$!
for _ in $(seq 1 100); do
  curl -fs "http://127.0.0.1:$registry_port/api/v1/discovery" >/dev/null 2>&1 && break
  kill -0 "$registry" 2>/dev/null || { echo "the registry did not start (port $registry_port taken?)" >&2; exit 1; }
  sleep 0.1
done

export KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$port
export KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:$registry_port
export KARDOVENTE_PLUGIN_POSTGRES_MODULE_BACK_URL=http://127.0.0.1:$port
export KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=${KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH:-$run_dir/database-postgres.log}
base=http://127.0.0.1:$port

say "Starting the service on $base (output: $run_dir/service.out)"
"$build_dir/src/cmd/database-postgres" run --config scripts/demo-config.json >"$run_dir/service.out" 2>&1 &
service=$!
for _ in $(seq 1 100); do
  curl -fs "$base/api/health-check" >/dev/null 2>&1 && break
  if ! kill -0 "$service" 2>/dev/null; then
    echo "The service ended at start:" >&2
    tail -n 20 "$run_dir/service.out" >&2
    exit 1
  fi
  sleep 0.1
done
curl -fs "$base/api/health-check" >/dev/null || { echo "the service does not answer on $base" >&2; exit 1; }

fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"demo\"},{\"name\":\"login\",\"value\":\"demo\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
cat <<MSG

The service is ready.

  API browser:    $base/swagger/index.html
  Demo database:  postgres://demo@127.0.0.1:$DBPG_TEST_PG_PORT/demo (tables public.customers, public.orders)
  Service output: $run_dir/service.out (log file: $KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH)

Try, in another terminal:

  curl -s $base/api/health-check
  curl -s $base/api/v1/info
  curl -si -X POST $base/api/module/v1/check-connection -d '{"connect_fields":$fields}'
  curl -s -X POST $base/api/v1/table-list -d '{"connect_fields":$fields,"limit":10}'
  curl -s -X POST $base/api/v1/get-columns -d '{"connect_fields":$fields,"query_fields":[{"name":"sql","value":"select * from orders"}]}'
  curl -s -X POST $base/api/v1/get-rows -d '{"connect_fields":$fields,"query_fields":[{"name":"sql","value":"select * from orders"}],"limit":3,"order_by":"amount","sort_order":2}'
  curl -sN -X POST $base/api/v1/load-data -d '{"connect_fields":$fields,"query_fields":[{"name":"sql","value":"select * from orders"}],"limit":2}'
  curl -s -X POST $base/api/v1/aggregate -d '{"connect_fields":$fields,"rule_group":[{"table_name":["public","orders"],"group":["status"],"column":[{"name":"status"},{"name":"amount","fun":"SUM","as":"total"}],"sort":[{"name":"total","direction":2}]}]}'
  curl -s -X POST $base/api/v1/get-dsn -d '{"connect_fields":$fields}'

Log lines also go to the demo broker (exchange "logstash") once the service has registered.

Press Ctrl-C to stop the service, the registry, the broker and the demo database.
MSG

set +e
wait "$service"
status=$?
set -e
service=""
if [ "$status" -ne 0 ] && [ "$status" -lt 128 ]; then
  echo "The service ended with status $status:" >&2
  tail -n 20 "$run_dir/service.out" >&2
  exit "$status"
fi
