#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a build of their own) and runs each one for a
# few seconds. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
# libFuzzer reads 0 seconds as "no limit": only a whole number of at least one is taken.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: seconds per target must be a whole number of at least 1, not '$seconds'" >&2
  exit 2
fi
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipping the fuzz targets"
  exit 0
fi
build=$root/build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVORNALITH_THIRD_PARTY="${VORNALITH_THIRD_PARTY:-$root/build/third_party}" \
    -DVORNALITH_FUZZ=ON -DVORNALITH_BUILD_TESTS=OFF -DVORNALITH_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target fuzz_targets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  # Seed folders by reader: the map readers share the JSON seeds.
  case "$name" in
    json_*) kinds="json map" ;;
    *) kinds=${name%%_*} ;;
  esac
  mkdir -p "$work/$name"
  seeds=()
  for kind in $kinds; do
    [ -d "$root/fuzz/corpus/$kind" ] && seeds+=("$root/fuzz/corpus/$kind")
  done
  # New inputs go to the scratch folder; the seed corpus in the repository stays as it is.
  if "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/$name-" \
      "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s without a finding"
  else
    echo "fuzz: $name FAILED"; tail -n 40 "$work/$name.log"; status=1
  fi
done
exit $status
