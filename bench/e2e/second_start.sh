#!/usr/bin/env bash
# A second start against the first: for each size, the map opened from home after a start
# with no version (the first start) and after one with VERSIONS automatic versions (the
# map edited and saved in that many earlier sessions), quiet and beside BUSY busy loops.
# Each run is one large_maps.sh run with CLICK=late ONLY=open: the executable started on
# a private Xvfb display, home left until it went quiet (4 s without a frame, under 5 %
# of a core in a second; the store's upkeep after the load runs by then), 5 s at rest
# measured, then the map's card clicked and the map drawn. Prints each run's line, then a
# markdown table:
#   start               first (no version) or second (VERSIONS versions)
#   load                the load average (1/5 minutes) at the launch
#   home max frame ms   the longest frame from the start until the click, the window's
#                       first (its setup, given apart as "first") left out, with its UI
#                       part and the longest save after a frame (counted in the frame)
#   home rest cpu s     CPU seconds of the process in the 5 s at rest, and the frames then
#   open max frame ms   the longest frame from the click until the canvas went quiet, with
#                       its UI part
#   open longest gap s  the longest time without a frame from the click until 3 s after
#                       the map was drawn, a frame always wanted
#   to drawn s          the click to the first painted frame drawing the map
#
# Usage: bench/e2e/second_start.sh [BUILD_DIR] [TOPICS...]
#   BUILD_DIR defaults to build/release; TOPICS to 100000 1000000.
#   VERSIONS=n the versions of the second start (default 5).
#   BUSY=n the busy loops of the busy runs (default 8; 0 runs quiet only). They start
#                       before the first busy run and end, by their pids, after the last.
#   MODES="quiet busy" which runs (default both, quiet first).
#   VORNALITH_EXE=path measures another executable (an older build) with this driver.
#   KEEP_LOG=folder keeps each run's log of the executable there.
# Needs the driver: cmake --build BUILD_DIR --target vornalith large_maps_driver
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
versions=${VERSIONS:-5}
busy_loops=${BUSY:-8}
modes=${MODES:-quiet busy}

busy=()
stop_busy() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null || true
  busy=()
}
trap stop_busy EXIT

# The value of `key` in a run's line; "-" when it has none.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1" | head -1 | grep . || echo -; }

rows=()
for mode in $modes; do
  if [ "$mode" = busy ]; then
    [ "$busy_loops" -gt 0 ] || continue
    for _ in $(seq 1 "$busy_loops"); do
      (while :; do :; done) &
      busy+=($!)
    done
  fi
  for topics in "${sizes[@]}"; do
    for v in 0 "$versions"; do
      # A run that fails (its reason on standard error) leaves a row of dashes.
      line=$(VERSIONS=$v CLICK=late ONLY=open "$here/large_maps.sh" "$build" "$topics") || line="failed"
      echo "mode=$mode $line"
      start=first
      [ "$v" -gt 0 ] && start="second ($v versions)"
      rows+=("| $topics | $mode | $start | $(field "$line" load_at_launch) \
| $(field "$line" home_longest_frame_ms) (ui $(field "$line" home_longest_ui_ms), save $(field "$line" home_longest_save_ms); first $(field "$line" home_first_frame_ms)) \
| $(field "$line" home_rest_cpu_s) ($(field "$line" home_rest_frames) frames) \
| $(awk -v s="$(field "$line" click_longest_frame_s)" 'BEGIN { printf "%.1f", s * 1000 }') (ui $(field "$line" click_longest_ui_ms)) \
| $(field "$line" click_longest_gap_s) | $(field "$line" click_to_drawn_s) |")
    done
  done
  stop_busy
done

echo
echo "| topics | mode | start | load | home max frame ms | home rest cpu s | open max frame ms | open longest gap s | to drawn s |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
