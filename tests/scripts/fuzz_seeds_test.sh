#!/usr/bin/env bash
# The fuzz targets' seed table: each target is seeded from the folders of its own reader
# (not from the first word of its name), and a target without a row, or a row naming a
# missing folder, fails the run. Usage: fuzz_seeds_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! listed=$("$root/scripts/fuzz.sh" --seeds 2>&1); then fail "the checked-in table: $listed"; fi
for row in "attachment_preview_fuzz: preview" "outline_fuzz: outline" "json_bytes_fuzz: json map" \
    "cloud_fuzz: cloud"; do
  grep -qxF "$row" <<<"$listed" || fail "no row '$row' in: $listed"
done

# A copy of the tree with one fault planted at a time.
plant() {
  local tree=$work/$1
  mkdir -p "$tree/scripts"
  cp "$root/scripts/fuzz.sh" "$tree/scripts/"
  cp -r "$root/fuzz" "$tree/fuzz"
  echo "$tree"
}
tree=$(plant new-target)
touch "$tree/fuzz/new_reader_fuzz.cpp"
"$tree/scripts/fuzz.sh" --seeds >/dev/null 2>&1 && fail "a target without seeds was accepted"
tree=$(plant missing-folder)
rm -rf "$tree/fuzz/corpus/preview"
"$tree/scripts/fuzz.sh" --seeds >/dev/null 2>&1 && fail "a missing seed folder was accepted"

[ "$failures" -eq 0 ] && echo "fuzz seed table: all cases passed"
exit $((failures > 0))
