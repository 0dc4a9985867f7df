# Shared by the bench scripts (sourced): a quiet Release build and the wait
# for a started service. Expects `build_dir`.

# Quiet when all goes well; the command's own output when it fails.
quiet() { local out; out=$("$@" 2>&1) || { printf '%s\n' "$out" >&2; return 1; }; }

# Configures and builds the named Release targets.
build_release() {
  quiet cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  quiet ninja -C "$build_dir" "$@"
}

# Waits up to 30 s for the service on port $1 (of address $service_host,
# default 127.0.0.1) to answer its health check; fails with the end of log $2
# (when given) if it does not.
await_service() {
  local at=$1 log=${2:-}
  for _ in $(seq 300); do
    curl -sf "http://${service_host:-127.0.0.1}:$at/api/health-check" >/dev/null && return 0
    sleep 0.1
  done
  echo "service did not start" >&2
  [ -z "$log" ] || tail -n 20 "$log" >&2
  return 1
}
