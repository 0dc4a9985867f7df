#!/usr/bin/env bash
# The API browser as a person sees it, served by the real binary alone: the
# binary is copied into an empty temporary folder and run there, in a network
# namespace with only loopback and with the source tree hidden (where this
# machine allows namespaces), so everything it serves must be embedded.
# Headless Chromium renders /swagger/index.html; the page must list
# CheckConnection, LoadData and Aggregate. The served doc.json must pass
# @apidevtools/swagger-parser. A screenshot and the rendered DOM are kept in
# the artefact folder.
#
# usage: browser_e2e.sh <database-postgres binary> <source root> <artefact folder>
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}

if [ "${1:-}" = "--inside" ]; then
  # Second stage, inside the namespaces: hide the source tree, serve, render.
  shift
  work=$1 root=$2
  if [ "${DBPG_ISOLATED:-}" = 1 ]; then
    ip link set lo up
    mount -t tmpfs tmpfs "$root"
  fi
  port=${DBPG_BROWSER_PORT:-6050}
  base=http://127.0.0.1:$port
  mkdir -p "$work/run"
  (cd "$work/run" && exec env KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT="$port" \
    KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH="$work/service.log" \
    KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:9 \
    "$work/bin/database-postgres" run >"$work/service.out" 2>&1) &
  service=$!
  trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true' EXIT
  for _ in $(seq 1 200); do
    curl -fs "$base/api/health-check" >/dev/null 2>&1 && break
    kill -0 "$service" 2>/dev/null || { cat "$work/service.out"; echo "FAIL: the service ended at start"; exit 1; }
    sleep 0.1
  done
  curl -fs -o "$work/doc.json" -D "$work/doc.headers" "$base/swagger/doc.json" || true
  curl -fs -o /dev/null -D "$work/bundle.headers" "$base/swagger/swagger-ui-bundle.js" || true
  curl -s -o /dev/null -w '%{http_code}\n' "$base/swagger/nope.js" >"$work/unknown.status"
  chrome=(chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync --disable-dev-shm-usage
    --user-data-dir="$work/chrome" --virtual-time-budget=20000)
  timeout 120 "${chrome[@]}" --dump-dom "$base/swagger/index.html" >"$work/dom.html" 2>"$work/chrome-dom.log" || true
  timeout 120 "${chrome[@]}" --window-size=1280,1800 --screenshot="$work/swagger-ui.png" \
    "$base/swagger/index.html" >"$work/chrome-shot.log" 2>&1 || true
  exit 0
fi

[ $# -eq 3 ] || { echo "usage: $0 <binary> <source root> <artefact folder>"; exit 2; }
binary=$1 root=$(cd "$2" && pwd) artefacts=$3
command -v chromium >/dev/null || skip "chromium not found (scripts/deps.sh installs it)"
command -v node >/dev/null || skip "node not found (scripts/deps.sh installs it)"
[ -d "$root/node_modules/@apidevtools/swagger-parser" ] || skip "npm packages missing: run scripts/deps.sh"

work=$(mktemp -d /tmp/dbpg-browser.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$artefacts"
cp "$binary" "$work/bin/database-postgres"

if unshare --net --mount true 2>/dev/null && command -v ip >/dev/null; then
  echo "isolated: loopback-only network namespace, source tree hidden"
  DBPG_ISOLATED=1 unshare --net --mount --propagation private "$0" --inside "$work" "$root" || true
else
  echo "namespaces unavailable: running without network isolation, from an empty folder"
  DBPG_BROWSER_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])') \
    "$0" --inside "$work" "$root" || true
fi

cp "$work/swagger-ui.png" "$work/dom.html" "$artefacts/" 2>/dev/null || true
cp "$work/service.out" "$artefacts/browser-service.out" 2>/dev/null || true
failed=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failed=1; fi
}
check "doc.json is JSON (content type)" "grep -qi '^content-type: application/json; charset=utf-8' '$work/doc.headers'"
check "script asset content type" "grep -qi '^content-type: text/javascript; charset=utf-8' '$work/bundle.headers'"
check "unknown asset answers 404" "[ \"\$(cat '$work/unknown.status')\" = 404 ]"
check "doc.json passes swagger-parser" "(cd '$root' && node tests/swagger/validate_doc.mjs '$work/doc.json')"
for op in CheckConnection LoadData Aggregate; do
  check "rendered page lists $op" "grep -q '>$op<' '$work/dom.html'"
done
check "screenshot kept" "[ -s '$artefacts/swagger-ui.png' ]"
if [ "$failed" -ne 0 ]; then
  echo "--- service output"; tail -n 30 "$work/service.out" || true
  echo "--- chromium"; tail -n 30 "$work/chrome-dom.log" || true
  exit 1
fi
echo "artefacts: $artefacts/swagger-ui.png, $artefacts/dom.html"
