# shellcheck shell=bash
# A limited network link for the bench scripts (sourced; needs root): a
# network namespace for the client, joined to this namespace by a veth pair,
# with a token bucket filter (tbf) on both ends so that each direction carries
# at most the chosen rate. The kernel here has no netem, so the link adds no
# delay of its own. link_up is idempotent (it removes what a killed run left);
# the caller runs link_down on exit.

link_ns=${BENCH_NETNS:-dbpg-bench-client}
link_dev=dbpgb0 link_peer_dev=dbpgb1
link_host=10.238.0.1 link_peer=10.238.0.2
tc_bin=$(command -v tc || echo /usr/sbin/tc)

link_down() {
  ip link del "$link_dev" 2>/dev/null || true # takes its peer with it
  ip netns del "$link_ns" 2>/dev/null || true
}

link_up() {
  link_down
  ip netns add "$link_ns"
  ip link add "$link_dev" type veth peer name "$link_peer_dev" netns "$link_ns"
  ip addr add "$link_host/30" dev "$link_dev"
  ip link set "$link_dev" up
  ip -n "$link_ns" addr add "$link_peer/30" dev "$link_peer_dev"
  ip -n "$link_ns" link set "$link_peer_dev" up
  ip -n "$link_ns" link set lo up
}

# link_rate MBIT: both directions limited to MBIT Mbit/s. The bucket holds a
# millisecond at that rate but at least one 64 KiB segment (veth hands tbf
# whole offloaded segments), and the queue 20 ms of traffic.
link_rate() {
  local mbit=$1 burst
  burst=$((mbit * 125 > 65536 ? mbit * 125 : 65536))
  "$tc_bin" qdisc replace dev "$link_dev" root tbf rate "${mbit}mbit" burst "$burst" latency 20ms
  "$tc_bin" -n "$link_ns" qdisc replace dev "$link_peer_dev" root tbf rate "${mbit}mbit" burst "$burst" latency 20ms
}

# Runs a command in the client's namespace.
in_link() { ip netns exec "$link_ns" "$@"; }
