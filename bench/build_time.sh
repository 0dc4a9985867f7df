#!/usr/bin/env bash
# What a first build costs: a fresh clone of HEAD (or BENCH_REV) built with the
# compiler cache off, as a newcomer's or a cold CI machine's first run.
#   bench/build_time.sh release   the release binary scripts/run.sh builds
#   bench/build_time.sh test      the builds of scripts/test.sh: Sanitize (all),
#                                 TSan (its eight test programs), fuzz targets
#   BENCH_CACHE=warm              keep the compiler cache on (run it twice: the
#                                 second run shows a warm cache)
#   BENCH_CACHE=recache           compile everything (as cold) but store the
#                                 results, for later builds of any clone
# Prints wall-clock, user and system seconds of each build and its three
# longest steps (wall-clock, from ninja's log). CPU seconds stay near the same
# on a busy machine; wall-clock needs a quiet one.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-release}
rev=${BENCH_REV:-HEAD}

clone=$(mktemp -d /tmp/dbpg-build-time-XXXXXX)
trap 'rm -rf "$clone"' EXIT
git clone -q --no-checkout . "$clone"
git -C "$clone" checkout -q "$(git rev-parse "$rev")"
# The API browser's assets come from npm: the clone shares this tree's.
ln -s "$PWD/node_modules" "$clone/node_modules"
cd "$clone"
case "${BENCH_CACHE:-cold}" in
  cold) export CCACHE_DISABLE=1 ;;
  recache) export CCACHE_RECACHE=1 CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 ;;
  *) export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 ;;
esac

timed() {
  local label=$1
  shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$clone/.time" "$@" >"$clone/.log" 2>&1 ||
    { tail -n 40 "$clone/.log" >&2; exit 1; }
  end=$(date +%s.%N)
  read -r user sys <"$clone/.time"
  steps=$(grep -c '^\[' "$clone/.log" || true)
  printf '%-26s wall %6.0f s   user %6.0f s   sys %4.0f s   %s steps\n' "$label" "$(echo "$end - $start" | bc)" \
    "$user" "$sys" "$steps"
  local dir=${3:-}
  [ -f "$dir/.ninja_log" ] || return 0
  awk -F'\t' 'NR > 1 { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$dir/.ninja_log" | sort -rn | head -n 3
}

case "$what" in
  release)
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    timed "release database-postgres" ninja -C build-release database-postgres
    ;;
  test)
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
    timed "Sanitize (all)" ninja -C build-test
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Tsan >/dev/null
    mapfile -t tsan_tests < <(grep -v '^#' tests/tsan_tests)
    timed "TSan (test programs)" ninja -C build-tsan "${tsan_tests[@]}"
    cmake -S . -B build-fuzz -G Ninja -DDBPG_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    timed "fuzz targets (clang)" ninja -C build-fuzz bind_fuzz rule_builder_fuzz router_fuzz http_request_fuzz
    du -sh build-test build-tsan build-fuzz | sed 's/^/disk: /'
    ;;
  *)
    echo "usage: bench/build_time.sh release|test" >&2
    exit 2
    ;;
esac
