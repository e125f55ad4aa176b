#!/usr/bin/env bash
# End-to-end measure of the CPU an idle open map costs the real executable: a shared map
# (followed: its streams open, its presence record kept fresh) and a local one, each left
# alone for SECONDS (default 10) on the test display (software GL), at 1x (1280 x 800)
# and at 2x (Xft.dpi 192, 1600 x 1000 pixels).
# Prints one line per scale and map:
#   cpu_percent   utime + stime of /proc/PID/stat over the window, in percent of one core
#   cpu_seconds   the same in seconds; window_s the window's length
#   ui_percent, render_percent, other_percent   the shares of the UI thread, of the
#                 software renderer's threads and of the rest (network threads)
# With "pair" as the third argument: two copies of the app on one shared map (its owner
# and an invited editor, two accounts), measured side by side; one line per copy
# (map=shared-pair copy=owner|editor) with the same figures.
# Runs under the test services (emulators, a private display and keyring).
#
# Usage: bench/e2e/idle_maps.sh [BUILD_DIR] [SECONDS] [pair]
#   BUILD_DIR defaults to build/release; VORNALITH_EXE=path measures another executable.
# Needs the driver: cmake --build BUILD_DIR --target vornalith idle_maps_driver
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
seconds=${2:-10}
exe=${VORNALITH_EXE:-$build/vornalith}
driver=$build/bench/idle_maps_driver
[ -x "$exe" ] || { echo "no executable at $exe" >&2; exit 1; }
[ -x "$driver" ] || { echo "no driver at $driver (build the idle_maps_driver target)" >&2; exit 1; }
export LIBGL_ALWAYS_SOFTWARE=1
exec "$root/scripts/with-test-services.sh" "$driver" "$exe" "$seconds" ${3:+"$3"}
