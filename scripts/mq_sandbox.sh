#!/usr/bin/env bash
# Throwaway RabbitMQ node for tests, on loopback only.
#
#   scripts/mq_sandbox.sh start   create (once) and start the node, print the test environment
#   scripts/mq_sandbox.sh env     print the test environment of the sandbox
#   scripts/mq_sandbox.sh halt    stop the node but keep its files (a broker outage; `start` again)
#   scripts/mq_sandbox.sh stop    stop the node and remove its files
#
# Typical use: eval "$(scripts/mq_sandbox.sh start)"
#
# Settings (environment): DBPG_MQ_DIR (default /tmp/dbpg-mq), DBPG_MQ_NODENAME
# (dbpg_test), DBPG_MQ_PORT and DBPG_MQ_DIST_PORT (free loopback ports, picked
# once per sandbox), DBPG_MQ_USER (dbpg_test), DBPG_MQ_PASSWORD (random,
# generated once per sandbox and kept in a file only its owner can read).
#
# Only this node is ever stopped: the Erlang port mapper (epmd) is shared with
# other nodes on the machine and is left running.
set -euo pipefail

dir=${DBPG_MQ_DIR:-/tmp/dbpg-mq}
node=${DBPG_MQ_NODENAME:-dbpg_test}
user=${DBPG_MQ_USER:-dbpg_test}
pwfile=$dir/password
portfile=$dir/ports

die() {
  echo "mq_sandbox: $*" >&2
  exit 1
}

[[ $node =~ ^[A-Za-z0-9_]+$ ]] || die "DBPG_MQ_NODENAME must be letters, digits and _"
[[ $user =~ ^[A-Za-z0-9_]+$ ]] || die "DBPG_MQ_USER must be letters, digits and _"
command -v rabbitmq-server >/dev/null || die "rabbitmq-server is not installed (scripts/deps.sh)"

# The node runs as the rabbitmq user when we are root; its directories belong to it.
if [ "$(id -u)" -eq 0 ]; then
  owner=rabbitmq
else
  owner=$(id -un)
fi
fullname="$node@$(hostname -s)"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

ports() {
  if [ ! -s "$portfile" ]; then
    local amqp=${DBPG_MQ_PORT:-$(free_port)} dist=${DBPG_MQ_DIST_PORT:-$(free_port)}
    [[ $amqp =~ ^[0-9]+$ && $dist =~ ^[0-9]+$ ]] || die "DBPG_MQ_PORT and DBPG_MQ_DIST_PORT must be numbers"
    echo "$amqp $dist" >"$portfile"
  fi
  read -r amqp_port dist_port <"$portfile"
}

password() {
  if [ -n "${DBPG_MQ_PASSWORD:-}" ]; then
    printf '%s' "$DBPG_MQ_PASSWORD"
  elif [ -s "$pwfile" ]; then
    cat "$pwfile"
  else
    (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' 'xy' >"$pwfile")
    cat "$pwfile"
  fi
}

node_env() {
  export RABBITMQ_NODENAME=$node
  export RABBITMQ_NODE_IP_ADDRESS=127.0.0.1
  export RABBITMQ_NODE_PORT=$amqp_port
  export RABBITMQ_DIST_PORT=$dist_port
  export RABBITMQ_MNESIA_BASE=$dir/mnesia
  export RABBITMQ_LOG_BASE=$dir/log
  export RABBITMQ_PID_FILE=$dir/run/node.pid
  export RABBITMQ_CONFIG_FILE=$dir/rabbitmq.conf
  export RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins
  export RABBITMQ_PLUGINS_EXPAND_DIR=$dir/run/plugins
}

init_node() {
  install -d -m 755 "$dir"
  ports
  local pw
  pw=$(password)
  install -d -m 700 -o "$owner" "$dir/mnesia" "$dir/log" "$dir/run"
  echo "[]." >"$dir/enabled_plugins"
  # Loaded at every boot, before the port opens: the test user (the guest
  # account is not used), and the log exchange with a durable queue bound to
  # it, so that lines shipped right after a restart have somewhere to go.
  (umask 077 && DBPG_MQ_PW=$pw python3 -c '
import base64, hashlib, json, os, sys
salt = os.urandom(4)
digest = hashlib.sha256(salt + os.environ["DBPG_MQ_PW"].encode()).digest()
user = sys.argv[1]
print(json.dumps({
    "users": [{"name": user, "password_hash": base64.b64encode(salt + digest).decode(),
               "hashing_algorithm": "rabbit_password_hashing_sha256", "tags": ["administrator"]}],
    "vhosts": [{"name": "/"}],
    "permissions": [{"user": user, "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
    "exchanges": [{"name": "logstash", "vhost": "/", "type": "topic", "durable": False,
                   "auto_delete": False, "internal": False, "arguments": {}}],
    "queues": [{"name": "dbpg_test_logs", "vhost": "/", "durable": True, "auto_delete": False,
                "arguments": {}}],
    "bindings": [{"source": "logstash", "vhost": "/", "destination": "dbpg_test_logs",
                  "destination_type": "queue", "routing_key": "#", "arguments": {}}],
}))' "$user" >"$dir/definitions.json")
  (umask 077 && cat >"$dir/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:$amqp_port
load_definitions = $dir/definitions.json
loopback_users = none
log.console = false
log.file.level = warning
EOF
  )
  chown "$owner" "$dir/rabbitmq.conf" "$dir/enabled_plugins" "$dir/definitions.json"
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$amqp_port") 2>/dev/null
}

node_pid() {
  [ -s "$dir/run/node.pid" ] && cat "$dir/run/node.pid" 2>/dev/null
}

running() {
  local pid
  pid=$(node_pid) || return 1
  kill -0 "$pid" 2>/dev/null
}

# Ready when the AMQP port answers; false after `limit` seconds.
wait_ready() {
  local limit=$1 i
  for ((i = 0; i < limit * 10; i++)); do
    port_open && return 0
    # A node that failed to boot has left its pid file behind.
    if [ -s "$dir/run/node.pid" ] && ! running; then return 1; fi
    sleep 0.1
  done
  return 1
}

start_node() {
  node_env
  rm -f "$dir/run/node.pid"
  rabbitmq-server -detached >/dev/null 2>&1 || true
}

ensure_started() {
  running && wait_ready 30 && return 0
  # A port still held by a node that is going away (or, right after the
  # package install, by the distribution's own start) fails the first start
  # with eaddrinuse: wait for the port to be free and try once more.
  for attempt in 1 2; do
    local i
    for ((i = 0; i < 100; i++)); do port_open || break; sleep 0.1; done
    start_node
    wait_ready 40 && return 0
    halt_node
  done
  die "node $fullname did not start; see $dir/log"
}

halt_node() {
  local pid
  pid=$(node_pid) || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  # The node's own Erlang VM only; epmd stays.
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 150; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$dir/run/node.pid"
}

print_env() {
  printf 'export DBPG_TEST_MQ_HOST=127.0.0.1\n'
  printf 'export DBPG_TEST_MQ_PORT=%s\n' "$amqp_port"
  printf 'export DBPG_TEST_MQ_USER=%s\n' "$user"
  printf 'export DBPG_TEST_MQ_PASSWORD=%q\n' "$(password)"
  printf 'export DBPG_TEST_MQ_QUEUE=dbpg_test_logs\n'
  printf 'export DBPG_TEST_MQ_SANDBOX=%q\n' "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  printf 'export DBPG_MQ_DIR=%q\n' "$dir"
  printf 'export DBPG_MQ_NODENAME=%s\n' "$node"
}

with_lock() {
  exec 9>"$dir.lock"
  flock 9
}

case "${1:-}" in
  start)
    with_lock
    [ -s "$dir/rabbitmq.conf" ] || init_node
    ports
    ensure_started 9>&-
    print_env
    ;;
  env)
    [ -s "$portfile" ] || die "no sandbox; use: $0 start"
    ports
    print_env
    ;;
  halt)
    with_lock
    halt_node
    ;;
  stop)
    with_lock
    halt_node
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|env|halt|stop" >&2
    exit 2
    ;;
esac
