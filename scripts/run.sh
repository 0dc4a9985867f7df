#!/usr/bin/env bash
# Builds the service (release), starts a throwaway local PostgreSQL with a small
# demo database on a loopback port, prints ready-to-paste requests and runs the
# service in the foreground. Ctrl-C stops it; the demo database stays for the
# next run (scripts/pg_sandbox.sh stop with the same DBPG_PG_DIR removes it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build_dir=${DBPG_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build_dir" database-postgres

export DBPG_PG_DIR=${DBPG_PG_DIR:-/tmp/dbpg-demo}
export DBPG_PG_PORT=${DBPG_PG_PORT:-55433}
export DBPG_PG_USER=demo DBPG_PG_DB=demo DBPG_PG_PASSWORD=${DBPG_PG_PASSWORD:-demo}
eval "$(scripts/pg_sandbox.sh start)"
PGPASSWORD=$DBPG_TEST_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$DBPG_TEST_PG_PORT" \
  -U demo -d demo -f scripts/demo.sql >/dev/null

port=${KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT:-6050}
export KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=$port
export KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH=${KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH:-/tmp/platform/database-postgres.log}

fields="[{\"name\":\"host\",\"value\":\"127.0.0.1\"},{\"name\":\"port\",\"value\":\"$DBPG_TEST_PG_PORT\"},{\"name\":\"database\",\"value\":\"demo\"},{\"name\":\"login\",\"value\":\"demo\"},{\"name\":\"password\",\"value\":\"$DBPG_TEST_PG_PASSWORD\"}]"
base=http://127.0.0.1:$port
cat <<MSG

Demo database: postgres://demo@127.0.0.1:$DBPG_TEST_PG_PORT/demo (tables public.customers, public.orders)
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

MSG

exec "$build_dir/src/cmd/database-postgres" run
