#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (a build of their own) and runs each one for a
# few seconds, seeded from its folders under fuzz/corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
#        scripts/fuzz.sh --seeds   (prints each target's seed folders, checks the table)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The seed folders of each target, by name: a reader's inputs do not follow from the
# target's name (the map readers share the JSON seeds; the attachment card reads the
# preview seeds). Every target needs a row and every folder must exist, so a new target
# or a renamed folder fails here instead of fuzzing from nothing.
declare -A seeds_of=(
  [json_bytes_fuzz]="json map"
  [json_text_fuzz]="json map"
  [legacy_fuzz]="legacy"
  [outline_fuzz]="outline"
  [sync_fuzz]="sync"
  [image_fuzz]="image"
  [cloud_fuzz]="cloud"
  [attachment_preview_fuzz]="preview"
)
check_seeds() {
  local ok=0 source name kind
  for source in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    if [ -z "${seeds_of[$name]:-}" ]; then
      echo "fuzz: $name has no seed folders in scripts/fuzz.sh" >&2; ok=1; continue
    fi
    for kind in ${seeds_of[$name]}; do
      [ -d "$root/fuzz/corpus/$kind" ] || { echo "fuzz: $name: fuzz/corpus/$kind is missing" >&2; ok=1; }
    done
  done
  return $ok
}
if [ "${1:-}" = "--seeds" ]; then
  for name in $(printf '%s\n' "${!seeds_of[@]}" | sort); do echo "$name: ${seeds_of[$name]}"; done
  check_seeds
  exit
fi
check_seeds || exit 1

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
# Each target runs on a core of its own, as many at once as there are cores: the time per
# target stays what was asked, the step's time is divided by the cores.
run_target() {
  local target=$1 name kind seeds=()
  name=$(basename "$target")
  mkdir -p "$work/$name"
  for kind in ${seeds_of[$name]}; do seeds+=("$root/fuzz/corpus/$kind"); done
  # New inputs go to the scratch folder; the seed corpus in the repository stays as it is.
  if "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/$name-" \
      "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s without a finding" >"$work/$name.result"
  else
    { echo "fuzz: $name FAILED"; tail -n 40 "$work/$name.log"; } >"$work/$name.result"
    touch "$work/$name.failed"
  fi
}
slots=$(nproc)
names=()
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  # A target built from a source that is gone has no row: it is not run.
  [ -n "${seeds_of[$name]:-}" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_target "$target" &
  names+=("$name")
done
wait
status=0
for name in "${names[@]}"; do
  cat "$work/$name.result"
  [ ! -e "$work/$name.failed" ] || status=1
done
exit $status
