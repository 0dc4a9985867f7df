#!/bin/sh
# Runs a test binary that needs a server, or reports it skipped (status 77,
# CTest's SKIP_RETURN_CODE) when the environment names no server.
#   needs_server.sh VAR binary [args...]
var=$1
shift
eval "value=\${$var:-}"
if [ -z "$value" ]; then
  echo "skipped: $var is not set (scripts/test.sh starts the servers)"
  exit 77
fi
exec "$@"
