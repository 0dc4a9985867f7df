#!/usr/bin/env bash
# Installs build, test and run dependencies from Debian's packages (and npm for
# the API browser assets). Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libpq-dev libcli11-dev libyaml-cpp-dev libfmt-dev zlib1g-dev librabbitmq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql postgresql-contrib rabbitmq-server
  curl bc python3 python3-prometheus-client prometheus procps
  clang-format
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
