#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while from its
# seed corpus: tests/fuzz/run.sh [seconds per target, default 60] [target...].
# New inputs go to a scratch corpus (the seeds stay as committed); a finding
# is kept in that scratch directory and fails the run. The rule builder checks
# its statements against PostgreSQL when DBPG_TEST_PG_* name a server.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(bind rule_builder router http_request)
build_dir=${DBPG_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${DBPG_JOBS:-$(nproc)}
cxx=${DBPG_FUZZ_CXX:-clang++-16}

cmake -S "$root" -B "$build_dir" -G Ninja -DDBPG_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build_dir" -j "$jobs" "${targets[@]/%/_fuzz}"

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
scratch=$(mktemp -d /tmp/dbpg-fuzz-XXXXXX)
status=0
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  log="$scratch/$t.log"
  echo "fuzz: $t for ${seconds}s" >&2
  extra=()
  # Sessions end on the server's threads after an input returns, so the
  # per-input leak scan would run every time; leaks are still checked at exit.
  [ "$t" != http_request ] || extra=(-detect_leaks=0)
  if ! "$build_dir/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
       "${extra[@]}" -artifact_prefix="$scratch/$t-" "$scratch/$t" "$root/tests/fuzz/$t" >"$log" 2>&1; then
    echo "fuzz: $t found a fault; input and log in $scratch" >&2
    tail -n 60 "$log" >&2
    status=1
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  corpus=$(find "$scratch/$t" "$root/tests/fuzz/$t" -type f | wc -l)
  echo "fuzz: $t clean: $runs executions, corpus $corpus inputs" >&2
done
[ "$status" -ne 0 ] || rm -rf "$scratch"
exit "$status"
