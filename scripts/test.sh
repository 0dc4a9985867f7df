#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer, starts
# the servers the tests need in throwaway data directories on loopback, runs
# every test through CTest and stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

status=0
# Static checks first: they take a second and need no build. The folders and
# their namespaces agree, the tracked C++ files are as clang-format (Debian's,
# from scripts/deps.sh) writes them, and every package and test folder links
# what its files include.
scripts/check_layout.sh >/dev/null || status=1
scripts/check_format.sh || status=1
scripts/check_deps.py || status=1

build_dir=${DBPG_TEST_BUILD_DIR:-build-test}
jobs=${DBPG_JOBS:-$(nproc)}
# Compiler cache hits across clones in other folders (CI builds a fresh clone
# on a machine whose cache earlier builds filled): paths are taken relative to
# the tree and the build folder is left out of the hash.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
ninja -C "$build_dir" -j "$jobs"

cleanup() {
  for mode in transaction session statement; do
    DBPG_PGB_MODE=$mode DBPG_PGB_DIR=${DBPG_PG_DIR:-/nonexistent}-pgb-$mode scripts/pgbouncer_sandbox.sh stop >/dev/null 2>&1 || true
  done
  scripts/pg_sandbox.sh stop >/dev/null 2>&1 || true
  scripts/pg_tls_sandbox.sh stop >/dev/null 2>&1 || true
  scripts/mq_sandbox.sh stop >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Servers of this run only: own directories and free loopback ports, so two
# runs at once never stop each other's servers.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
export DBPG_PG_DIR=${DBPG_PG_DIR:-$(mktemp -d -u /tmp/dbpg-pg-XXXXXX)}
export DBPG_PG_PORT=${DBPG_PG_PORT:-$(free_port)}
eval "$(scripts/pg_sandbox.sh start)"
# PgBouncer in front of it, one per pooling mode, for the tests of answers through a pooler.
# In session mode every kept client connection holds a server connection: room for all.
for mode in transaction session statement; do
  size=4
  [ "$mode" != session ] || size=50
  eval "$(DBPG_PGB_MODE=$mode DBPG_PGB_POOL_SIZE=$size DBPG_PGB_DIR=$DBPG_PG_DIR-pgb-$mode \
    scripts/pgbouncer_sandbox.sh start)"
done
# A second one with TLS and a throwaway CA, for the TLS modes of the ssl field.
export DBPG_PGTLS_DIR=${DBPG_PGTLS_DIR:-$(mktemp -d -u /tmp/dbpg-pgtls-XXXXXX)}
export DBPG_PGTLS_PORT=${DBPG_PGTLS_PORT:-$(free_port)}
eval "$(scripts/pg_tls_sandbox.sh start)"
# RabbitMQ for the *_mqtest tests: its own node name and directory, free loopback ports.
export DBPG_MQ_DIR=${DBPG_MQ_DIR:-$(mktemp -d -u /tmp/dbpg-mq-XXXXXX)}
export DBPG_MQ_NODENAME=${DBPG_MQ_NODENAME:-dbpg_test_$$}
eval "$(scripts/mq_sandbox.sh start)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
marker=$(mktemp /tmp/dbpg-test-run-XXXXXX)
cleanup_marker() { rm -f "$marker"; cleanup; }
trap cleanup_marker EXIT
ctest --test-dir "$build_dir" --output-on-failure "$@" || status=$?

# The concurrency-heavy tests again under ThreadSanitizer.
if [ "${DBPG_TSAN:-1}" != 0 ]; then
  tsan_dir=${DBPG_TSAN_BUILD_DIR:-build-tsan}
  mapfile -t tsan_tests < <(grep -v '^#' tests/tsan_tests)
  cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Tsan >/dev/null
  ninja -C "$tsan_dir" -j "$jobs" "${tsan_tests[@]}"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp} \
    ctest --test-dir "$tsan_dir" --output-on-failure -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$" || status=$?
fi

# A short run of every fuzz target from its seeds (the rule builder's
# statements checked by this run's PostgreSQL).
if [ "${DBPG_FUZZ_SECONDS:-60}" != 0 ]; then
  tests/fuzz/run.sh "${DBPG_FUZZ_SECONDS:-60}" || status=1
fi
# No test password may reach a log line, an error body or printed output.
scripts/secret_scan.sh "$marker" "$build_dir" DBPG_TEST_PG_PASSWORD DBPG_TEST_PGTLS_PASSWORD DBPG_TEST_MQ_PASSWORD || status=1
exit "$status"
