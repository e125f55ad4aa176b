#!/usr/bin/env bash
# Configures (once) and builds the project out of source with Ninja and ccache.
# Usage: scripts/build.sh [BUILD_DIR] [BUILD_TYPE] [targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
type=${2:-Release}
shift $(( $# > 2 ? 2 : $# )) || true
third_party=${VORNALITH_THIRD_PARTY:-$root/build/third_party}
"$root/scripts/fetch-third-party.sh" "$third_party"
# ccache keeps its own default folder (outside the checkout), so fresh clones on one machine share it.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DVORNALITH_THIRD_PARTY="$third_party" ${VORNALITH_CMAKE_ARGS:-}
fi
jobs=$(nproc)
cmake --build "$build" --parallel "$jobs" ${1:+--target "$@"}
