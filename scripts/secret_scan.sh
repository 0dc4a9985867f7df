#!/usr/bin/env bash
# Fails when a test secret shows up in what the test run left behind: the
# captured output of every test (standard output, error bodies, `echo`
# output) and the log files written under /tmp since `marker` was made. Secrets are read from the
# environment names given after the marker (their values, never printed).
#
#   scripts/secret_scan.sh <marker-file> <build-dir> VAR [VAR...]
set -euo pipefail

marker=$1
build_dir=$2
shift 2

secrets=()
for name in "$@"; do
  value=${!name:-}
  # Short values would match by chance; the sandboxes make long random ones.
  [ "${#value}" -ge 8 ] && secrets+=("$value")
  escaped=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$value")
  [ "${#value}" -ge 8 ] && [ "$escaped" != "$value" ] && secrets+=("$escaped")
done
[ "${#secrets[@]}" -gt 0 ] || { echo "secret_scan: no secrets to look for" >&2; exit 0; }

files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "$build_dir/Testing/Temporary" -type f -name '*.log' -print0 2>/dev/null
  # The sandboxes' own directories hold the passwords by design.
  find /tmp -xdev \( -path "${DBPG_PG_DIR:-/nonexistent}" -o -path "${DBPG_PGTLS_DIR:-/nonexistent}" \
    -o -path "${DBPG_MQ_DIR:-/nonexistent}" \) -prune -o \
    -type f \( -name '*.log' -o -name '*.log.gz' -o -name '*.out' -o -name '*.err' \) \
    -newer "$marker" -size -512M -print0 2>/dev/null
)

found=0
for f in "${files[@]}"; do
  for s in "${secrets[@]}"; do
    # Compressed rotated logs are read through zcat.
    if [[ $f == *.gz ]]; then
      zcat -f -- "$f" 2>/dev/null | grep -qF -- "$s" || continue
    else
      grep -qaF -- "$s" "$f" || continue
    fi
    echo "secret_scan: a test password appears in $f" >&2
    found=1
  done
done
[ "$found" = 0 ] && echo "secret_scan: no test password in ${#files[@]} files of output and logs"
exit "$found"
