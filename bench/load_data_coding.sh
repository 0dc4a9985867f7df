# shellcheck shell=bash
# The load-data stream per content coding, on loopback and across limited
# links (sourced by bench/load_data.sh, whose settings and helpers it uses;
# needs root for the network namespace and tc).
#
# One service per coding, each offering zstd,gzip (the client's
# Accept-Encoding picks), so that each coding's peak memory is its own; they
# listen on this namespace's end of the veth pair of bench/link.sh. The client
# is curl writing to /dev/null and decoding what it gets (--compressed), as a
# real client must: on loopback it runs in this namespace (the traffic stays
# on lo), across a link in the client's namespace, with both directions of
# the link limited to each rate of BENCH_LINKS. Every run streams each link
# and, within it, each coding in turn; the median of BENCH_RUNS runs is
# reported. An untimed run per coding first checks that the stream comes in
# that coding and decodes to the plain stream's size with its complete line.
#
# Settings: BENCH_LINKS ("loopback 1000 100": loopback and rates in Mbit/s),
# BENCH_CODING_WORKLOADS ("scan generated", the workloads of `speed`).

codings=(identity gzip zstd)
coding_svcs=()

coding_cleanup() {
  local p
  for p in "${coding_svcs[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  coding_svcs=()
  if declare -F link_down >/dev/null; then link_down; fi
}

# The Content-Encoding in the response head saved in file $1 (identity if none).
head_coding() {
  local got
  got=$(awk -F': *' 'tolower($1) == "content-encoding" { sub(/\r$/, "", $2); print $2 }' "$1")
  echo "${got:-identity}"
}

# Streams `sql` with `limit` $2 in coding $3 from port $4, decoded; fails
# unless it came in that coding and ends with its complete line. Prints the
# decoded size.
decoded_size() {
  local args heads out got
  mapfile -t args < <(coding_args "$3")
  heads=$(mktemp)
  out=$(curl -sSNf -D "$heads" "${args[@]}" -X POST "http://$link_host:$4/api/v1/load-data" -d "$(body "$1" "$2")" |
    LC_ALL=C awk '{ n += length($0) + 1; last = $0 } END { print n; print last }')
  got=$(head_coding "$heads")
  rm -f "$heads"
  [ "$got" = "$3" ] || { echo "asked for $3, got $got" >&2; return 1; }
  case "${out#*$'\n'}" in *'"complete":true'*) ;; *) echo "$3 stream did not complete" >&2; return 1 ;; esac
  echo "${out%%$'\n'*}"
}

# Seconds and bytes received (before decoding) of one stream of `sql` with
# `limit` $2 in coding $3 from port $4, over link $5. curl fails on a stream
# cut short (its chunked framing unfinished) or one that does not decode.
timed_coded() {
  local args cmd
  mapfile -t args < <(coding_args "$3")
  cmd=(curl -sSNf -o /dev/null -w '%{time_total} %{size_download}' "${args[@]}" -X POST
    "http://$link_host:$4/api/v1/load-data" -d "$(body "$1" "$2")")
  if [ "$5" = loopback ]; then "${cmd[@]}"; else in_link "${cmd[@]}"; fi
}

coding_services() {
  local i one
  for i in "${!codings[@]}"; do
    service_host=$link_host KARDOVENTE_PLUGIN_POSTGRES_HTTP_HOST=$link_host \
      KARDOVENTE_PLUGIN_POSTGRES_HTTP_COMPRESSION=zstd,gzip start_service "$binary" $((port + 2 + i)) one
    coding_svcs+=("$one")
  done
}

# The median of a list of numbers separated by blanks.
median_of() { xargs -n1 <<<"$1" | median; }

# One workload ($1 rows of `sql` $2) over every link and coding.
coding_workload() {
  local name=$1 n=$2 sql=$3 plain size i link r key
  local -A secs=() bytes=()
  plain=$(decoded_size "$sql" "$limit" identity $((port + 2))) || exit 1
  for i in 1 2; do
    size=$(decoded_size "$sql" "$limit" "${codings[i]}" $((port + 2 + i))) || exit 1
    [ "$size" = "$plain" ] || { echo "${codings[i]} decodes to $size bytes, plain is $plain" >&2; exit 1; }
  done
  for _ in $(seq "$runs"); do
    for link in "${links[@]}"; do
      [ "$link" = loopback ] || link_rate "$link"
      for i in "${!codings[@]}"; do
        r=$(timed_coded "$sql" "$limit" "${codings[i]}" $((port + 2 + i)) "$link") || exit 1
        if [ "${codings[i]}" = identity ] && [ "${r#* }" != "$plain" ]; then
          echo "plain stream of ${r#* } bytes, the checked one had $plain" >&2
          exit 1
        fi
        key=$link/${codings[i]}
        secs[$key]+="${r% *} " bytes[$key]+="${r#* } "
      done
    done
  done
  for link in "${links[@]}"; do
    local base
    base=$(median_of "${secs[$link/identity]}")
    for i in "${!codings[@]}"; do
      key=$link/${codings[i]}
      local sm bm
      sm=$(median_of "${secs[$key]}")
      bm=$(median_of "${bytes[$key]}")
      printf '%-10s %9s %9s %-9s %12s %9s %7s %8s %9s %9s\n' "$name" "$n" "$link" "${codings[i]}" "$(rate "$n" "$sm")" \
        "$(awk -v b="$bm" 'BEGIN { printf "%.1f", b / 1e6 }')" "$(ratio "$plain" "$bm")" \
        "$(awk -v b="$bm" -v s="$sm" 'BEGIN { printf "%.0f", b * 8 / s / 1e6 }')" "$(ratio "$base" "$sm")" \
        "$(peak_mib "${coding_svcs[i]}")"
      echo "  $name $key seconds: ${secs[$key]}" >&2
    done
  done
}

coding() {
  if [ "$(id -u)" != 0 ]; then
    echo "coding: skipped, it needs root (a network namespace and tc)" >&2
    [ "$what" = all ] && return 0
    exit 1
  fi
  . bench/link.sh
  link_up
  coding_services
  local links workloads name
  read -ra links <<<"${BENCH_LINKS:-loopback 1000 100}"
  read -ra workloads <<<"${BENCH_CODING_WORKLOADS:-scan generated}"
  echo "coding: median of $runs interleaved runs, limit $limit; curl --compressed to /dev/null"
  printf '%-10s %9s %9s %-9s %12s %9s %7s %8s %9s %9s\n' workload rows link coding rows/s wire_MB ratio Mbit/s \
    speedup peak_MiB
  for name in "${workloads[@]}"; do
    if [ "$name" = scan ]; then
      coding_workload scan "$scan_rows" "select * from big"
    else
      coding_workload generated "$gen_rows" "select $columns from generate_series(1, $gen_rows) g"
    fi
  done
  coding_cleanup
}
