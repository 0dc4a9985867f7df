#!/usr/bin/env bash
# The Debian package as an operator gets it: scripts/package.sh builds it; its
# contents and conffiles (dpkg-deb), lintian (no errors) and the unit's
# hardening (systemd-analyze security) are checked; then it is installed with
# apt-get, the installed binary is started as the unit starts it (its user,
# umask, log directory, environment from a drop-in; no systemd runs here, so
# setpriv does what the unit's User= and NoNewPrivileges= do) under strace, and
# every system call it makes must pass the unit's system call filter. The
# health check must answer and a line must reach the log directory. Last the
# package is purged and nothing may be left but the system account, which
# Debian keeps (this test removes it again when it made it).
#
# The reports (lintian, systemd-analyze security, the service's log) are kept
# in the artefact folder.
#
# usage: package_e2e.sh <source root> <artefact folder>
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
step() { printf '==> %s\n' "$*"; }

[ $# -eq 2 ] || { echo "usage: $0 <source root> <artefact folder>"; exit 2; }
root=$(cd "$1" && pwd)
artefacts=$2
pkg=database-postgres
unit=$pkg.service
conf=/etc/kardovente/platform/plugins/$pkg/config.json
logdir=/var/log/$pkg
dropin_dir=/etc/systemd/system/$unit.d

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "installing a package needs root or password-less sudo"
  as_root=(sudo -n)
fi
for tool in dpkg-deb lintian systemd-analyze setpriv strace apt-get curl; do
  command -v "$tool" >/dev/null || skip "$tool not found (scripts/deps.sh installs it)"
done
# An operator's installation is never purged by a test.
if dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv '^not-installed$'; then
  skip "$pkg is installed on this machine already; the test would remove it"
fi

work=$(mktemp -d /tmp/dbpg-package.XXXXXX)
chmod 0755 "$work"
user_existed=0
getent passwd "$pkg" >/dev/null && user_existed=1
service=""
cleanup() {
  set +e
  mkdir -p "$artefacts"
  for report in lintian.log security.log verify.log service.log service.out; do
    [ -f "$work/$report" ] && cp "$work/$report" "$artefacts/package-$report"
  done
  if [ -n "$service" ]; then
    kill -TERM "$service" 2>/dev/null
    wait "$service" 2>/dev/null
  fi
  "${as_root[@]}" rm -rf "$dropin_dir"
  if dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv '^not-installed$'; then
    "${as_root[@]}" apt-get purge -y -qq "$pkg" >/dev/null 2>&1
  fi
  if [ "$user_existed" = 0 ] && getent passwd "$pkg" >/dev/null; then
    "${as_root[@]}" deluser --quiet --system "$pkg" >/dev/null 2>&1
    "${as_root[@]}" delgroup --quiet --system "$pkg" >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step "Building the package (scripts/package.sh)"
deb=$("$root/scripts/package.sh" 2>"$work/build.log" | tail -n 1) || { tail -n 30 "$work/build.log"; fail "the package build failed"; }
case $(basename "$deb") in
  "${pkg}_"*"_$(dpkg --print-architecture).deb") ;;
  *) fail "unexpected package file name: $deb" ;;
esac
cp "$deb" "$work/" && deb="$work/$(basename "$deb")" && chmod 0644 "$deb"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

step "Contents and conffiles (dpkg-deb)"
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/contents"
expect_file() { # mode path
  grep -qx -- "$1 root/root .$2" "$work/contents" || fail "$2 with mode $1 is not in the package"
}
expect_file -rwxr-xr-x /usr/bin/$pkg
expect_file -rw-r--r-- "$conf"
expect_file -rw-r--r-- /lib/systemd/system/$unit
expect_file -rw-r--r-- /usr/share/doc/$pkg/copyright
expect_file -rw-r--r-- /usr/share/doc/$pkg/changelog.gz
expect_file -rw-r--r-- /usr/share/man/man1/$pkg.1.gz
outside=$(grep -v '^d' "$work/contents" | grep -v ' \./usr/\| \./etc/\| \./lib/systemd/system/' || true)
[ -z "$outside" ] || fail "files outside /usr, /etc and /lib/systemd/system: $outside"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
[ "$(cat "$work/conffiles")" = "$conf" ] || fail "conffiles should list $conf alone, it lists: $(cat "$work/conffiles")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libpq5 libboost-json1.81.0 libc6 adduser; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib (dpkg-shlibdeps)"
done
dpkg-deb -x "$deb" "$work/root"
python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); sys.exit(0 if c["log"]["path"].startswith("/var/log/database-postgres/") else 1)' \
  "$work/root$conf" || fail "the packaged configuration does not log under $logdir/"

step "lintian"
lintian --display-info --show-overrides "$deb" >"$work/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.log" || true
! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors"
echo "lintian: $(grep -c '^E: ' "$work/lintian.log") errors, $(grep -c '^W: ' "$work/lintian.log") warnings, $(grep -c '^O: ' "$work/lintian.log") overridden"

step "Unit hardening (systemd-analyze security --offline=yes)"
unit_file="$work/root/lib/systemd/system/$unit"
systemd-analyze security --offline=yes --no-pager "$unit_file" >"$work/security.log" 2>&1 || true
grep '✗' "$work/security.log" || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p' "$work/security.log")
echo "exposure: $exposure"
[ -n "$exposure" ] || { cat "$work/security.log"; fail "no exposure level reported"; }
awk -v e="${exposure% *}" 'BEGIN { exit !(e <= 2.0) }' || fail "exposure $exposure is above 2.0"
unit_value() { sed -n "s/^$1=//p" "$unit_file" | tail -n 1; }
stop_timeout=$(unit_value TimeoutStopSec)
[ "${stop_timeout%s}" -gt 30 ] || fail "TimeoutStopSec=$stop_timeout is not above the 30-second shutdown bound"

step "Installing (apt-get install ./$(basename "$deb"))"
"${as_root[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=120 "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install failed"; }
dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$pkg"
getent passwd "$pkg" >/dev/null || fail "the package made no $pkg account"
# Every key of the packaged configuration is one the service knows, read as written.
"/usr/bin/$pkg" echo --format json 2>/dev/null | sed -n '/^{/,$p' >"$work/effective.json"
python3 - "$conf" "$work/effective.json" <<'PY' || fail "the packaged configuration and the service disagree"
import json, sys
packaged, effective = (json.load(open(p)) for p in sys.argv[1:])
def walk(a, b, path):
    for key, value in a.items():
        if key == "password":
            continue  # masked by echo
        if key not in b:
            sys.exit(f"unknown key {path}{key}")
        if isinstance(value, dict):
            walk(value, b[key], f"{path}{key}.")
        elif value != b[key]:
            sys.exit(f"{path}{key}: packaged {value!r}, the service reads {b[key]!r}")
walk(packaged, effective, "")
PY
[ "$(stat -c '%U:%G %a' "$conf")" = "root:$pkg 640" ] || fail "$conf is $(stat -c '%U:%G %a' "$conf"), not root:$pkg 640"

# An operator's environment override, as the README shows it.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"${as_root[@]}" mkdir -p "$dropin_dir"
printf '[Service]\nEnvironment=KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=%s\nEnvironment=KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL=http://127.0.0.1:9\n' \
  "$port" | "${as_root[@]}" tee "$dropin_dir/override.conf" >/dev/null

step "systemd-analyze verify (the installed unit with the drop-in)"
"${as_root[@]}" systemd-analyze verify "$unit" 2>&1 | tee "$work/verify.log"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify reports problems"

step "Starting the installed binary as the unit does, under strace"
user=$(unit_value User) group=$(unit_value Group)
exec_start=$(unit_value ExecStart)
umask_value=$(unit_value UMask)
logs_dir=/var/log/$(unit_value LogsDirectory)
# What systemd does before ExecStart: the log directory for the user, a clean
# environment with the unit's and the drop-in's variables.
"${as_root[@]}" install -d -o "$user" -g "$group" -m "$(unit_value LogsDirectoryMode)" "$logs_dir"
env_vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LOGS_DIRECTORY="$logs_dir")
while IFS= read -r line; do
  env_vars+=("$line")
done < <(cat "/lib/systemd/system/$unit" "$dropin_dir"/*.conf | sed -n 's/^Environment=//p')
trace_dir="$work/trace"
"${as_root[@]}" install -d -o "$user" -g "$group" -m 0750 "$trace_dir"
read -r -a command <<<"$exec_start"
(cd / && umask "$umask_value" && exec "${as_root[@]}" setpriv --reuid="$user" --regid="$group" --init-groups \
  --no-new-privs --inh-caps=-all --bounding-set=-all \
  env -i "${env_vars[@]}" strace -f -qq -o "$trace_dir/syscalls" "${command[@]}" >"$work/service.out" 2>&1) &
service=$!
base=http://127.0.0.1:$port
for _ in $(seq 1 300); do
  curl -fs "$base/api/health-check" >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || { cat "$work/service.out"; fail "the service ended at start"; }
  sleep 0.1
done
health=$(curl -fsS "$base/api/health-check") || { cat "$work/service.out"; fail "no health check on $base"; }
echo "health check: $health"
grep -q '"success":1' <<<"$health" || fail "unexpected health check answer"
# The paths a request takes through the system: metrics read /proc, a check
# resolves and connects.
curl -fs -o /dev/null "$base/metrics_v2" || fail "/metrics_v2 did not answer"
curl -s -o /dev/null -X POST "$base/api/module/v1/check-connection" \
  -d '{"connect_fields":[{"name":"host","value":"localhost"},{"name":"port","value":"9"},{"name":"database","value":"x"},{"name":"login","value":"x"}]}'
# The process that systemd would signal is the service itself, strace's child.
pid=$(pgrep -u "$user" -f "^${command[0]}( |\$)" | head -n 1) || fail "no $pkg process of user $user"
kill -TERM "$pid"
status=0
wait "$service" || status=$?
service=""
[ "$status" = 0 ] || { tail -n 20 "$work/service.out"; fail "the service ended with status $status after SIGTERM"; }

log="$logs_dir/$pkg.log"
"${as_root[@]}" test -f "$log" || fail "no log file $log"
"${as_root[@]}" cat "$log" >"$work/service.log"
grep -q "message=\"HTTP server listening on 127.0.0.1:$port\"" "$work/service.log" ||
  { cat "$work/service.log"; fail "$log lacks the start line with the drop-in's port"; }
grep -q 'registered hook finished termination .*httpServer' "$work/service.log" ||
  { cat "$work/service.log"; fail "$log lacks the shutdown's lines"; }
echo "log: $("${as_root[@]}" stat -c '%U:%G %a' "$log") $log, $("${as_root[@]}" wc -l <"$log") lines"
[ "$("${as_root[@]}" stat -c %U "$log")" = "$user" ] || fail "$log is not owned by $user"

# Every call the service made must be one the unit's filter allows: a call
# outside it fails with EPERM under systemd.
systemd-analyze syscall-filter --no-pager >"$work/groups" 2>/dev/null
expand() { # a group's calls, its nested groups expanded
  awk -v g="$1" '/^@/ { in_g = ($1 == g); next } in_g && NF && $1 !~ /^#/ { print $1 }' "$work/groups" |
    while read -r name; do
      case $name in @*) expand "$name" ;; *) echo "$name" ;; esac
    done
}
filters=$(sed -n 's/^SystemCallFilter=//p' "/lib/systemd/system/$unit")
: >"$work/allow"
: >"$work/deny"
for filter in $filters; do
  case $filter in
    ~*) expand "${filter#\~}" >>"$work/deny" ;;
    *) expand "$filter" >>"$work/allow" ;;
  esac
done
sort -u -o "$work/allow" "$work/allow"
sort -u -o "$work/deny" "$work/deny"
comm -23 "$work/allow" "$work/deny" >"$work/allowed"
"${as_root[@]}" cat "$trace_dir/syscalls" | grep -oE '^[0-9]+ +[a-z0-9_]+\(' | sed -E 's/^[0-9]+ +//; s/\($//' |
  sort -u >"$work/used"
outside=$(comm -23 "$work/used" "$work/allowed")
echo "system calls: $(wc -l <"$work/used") used, all within SystemCallFilter=$(tr '\n' ' ' <<<"$filters")"
[ -z "$outside" ] || fail "system calls outside the unit's filter: $outside"

step "Purging"
dpkg-query -L "$pkg" >"$work/files"
"${as_root[@]}" rm -rf "$dropin_dir"
"${as_root[@]}" apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "$pkg" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge failed"; }
[ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || echo not-installed)" = not-installed ] ||
  fail "dpkg still knows $pkg: $(dpkg-query -W -f='${db:Status-Status}' "$pkg")"
left=()
# A folder that another package also owns stays.
while IFS= read -r path; do
  [ "$path" != /. ] && [ -e "$path" ] && ! { [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; } && left+=("$path")
done <"$work/files"
for path in "$logs_dir" "/etc/kardovente/platform/plugins/$pkg" "/etc/systemd/system/multi-user.target.wants/$unit" \
  "/var/lib/systemd/deb-systemd-helper-enabled/$unit.dsh-also" "/var/lib/systemd/deb-systemd-helper-masked/$unit" \
  "/etc/systemd/system/$unit"; do
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
[ "${#left[@]}" = 0 ] || fail "left after purge: ${left[*]}"
echo "left after purge: the system account $(getent passwd "$pkg" | cut -d: -f1,3,6,7) (Debian keeps system accounts)"
echo "PASS"
