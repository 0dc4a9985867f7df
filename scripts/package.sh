#!/usr/bin/env bash
# Builds the Debian package of the service from a release build:
# <build folder>/database-postgres_<version>_<arch>.deb, whose path is the last
# line printed. The build folder is build-release (as for scripts/run.sh) or
# DBPG_PACKAGE_BUILD_DIR; DBPG_JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >&2

build_dir=${DBPG_PACKAGE_BUILD_DIR:-build-release}
jobs=${DBPG_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build_dir" --target package -j "$jobs" >&2

version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["database_postgres"]["version"])' \
  src/cmd/CONNECTORS.json)
deb="$build_dir/database-postgres_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
