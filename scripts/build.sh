#!/usr/bin/env bash
# Configures and builds the project out of source with Ninja and ccache. It configures
# again whenever the build type or VORNALITH_CMAKE_ARGS differ from the last configure.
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
settings="type=$type third_party=$third_party args=${VORNALITH_CMAKE_ARGS:-}"
stamp="$build/.vornalith-configure"
if [ ! -f "$build/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$settings" ]; then
  # shellcheck disable=SC2086  # the extra arguments are meant to split into words
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
    -DVORNALITH_THIRD_PARTY="$third_party" ${VORNALITH_CMAKE_ARGS:-}
  printf '%s' "$settings" >"$stamp"
fi
jobs=${VORNALITH_JOBS:-$(nproc)}
cmake --build "$build" --parallel "$jobs" ${1:+--target "$@"}
