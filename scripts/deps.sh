#!/usr/bin/env bash
# Installs build, test and run dependencies from Debian's packages (and npm for
# the API browser assets). Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libpq-dev libssl-dev libcli11-dev libyaml-cpp-dev libfmt-dev zlib1g-dev libzstd-dev librabbitmq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql postgresql-contrib pgbouncer rabbitmq-server openssl ca-certificates
  curl bc zstd python3 python3-prometheus-client python3-requests golang-go prometheus procps
  clang-format
  nodejs chromium iproute2
  clang-16 libclang-rt-16-dev wrk mold
  dpkg-dev lintian systemd util-linux adduser strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm: nodejs's own npm where it brings one (Debian's npm package conflicts with
# some nodejs builds), Debian's npm otherwise.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "deps: installing npm" >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi

# npm packages pinned by package-lock.json, into node_modules/ (git-ignored):
# the API browser's assets, embedded into the binary at build time, and the
# API description validator, generic Swagger client and JSON Schema validator
# of the tests. Install scripts stay off.
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$root/node_modules/.installed-package-lock.json"
if ! cmp -s "$root/package-lock.json" "$stamp"; then
  echo "deps: installing npm packages (package-lock.json)" >&2
  (cd "$root" && SCARF_ANALYTICS=false npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$root/package-lock.json" "$stamp"
fi
