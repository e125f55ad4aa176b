#!/usr/bin/env bash
# End-to-end measure of the real executable with one large map: for each size, a fresh
# developer library with one balanced map of that many topics (fan-out 6, 20-character
# topics made of 20 syllables, so most texts recur; TEXTS=unique gives each its own), the executable started on a private Xvfb display (software GL) with its own
# HOME and XDG folders, the map opened by a click on its card, then panning and zooming
# with the wheel. Prints one line per run:
#   launch_to_window_s  start of the process to the window being shown (its first painted frame)
#   launch_to_home_s    start of the process to the first painted frame showing the card
#   click               early: the click comes 50 ms after the card is found, while its
#                       thumbnail may still be made; late: once the app went quiet (4 s
#                       without a frame, and under 5 % of a core in the last second), the
#                       thumbnail made
#   click_to_canvas_s   the click to the first painted frame of the map's editor (for a map
#                       laid out on a worker, the one saying it opens the map)
#   click_to_drawn_s    the click to the first painted frame that draws the map itself
#   click_longest_frame_s  the longest frame from the click until the canvas went quiet
#   click_longest_gap_s the longest time between two frames from the click until 3 s after
#                       the map was drawn, while a frame is always wanted (the progress
#                       turns, then the pointer moves a point every 50 ms): what held the
#                       window, frames and any work after a frame's logged time (a save)
#   launch_to_canvas_s  launch_to_home_s + click_to_canvas_s (the driver's own wait before
#                       clicking left out)
#   launch_to_drawn_cpu_s  CPU seconds the process used from its start until the map was
#                       drawn; drawn_cpu_ui_s, _render_s and _workers_s split it into the
#                       UI thread's, the software renderer's threads' and the rest
#   click_to_quiet_s    the click to the last frame before 4 s without one (counted from
#                       the end of the pointer's moves)
#   frames_after_canvas_s  when (seconds after the click) each frame after the pointer's
#                       moves was seen; an idle canvas paints only what asks for a repaint
# The test-only accessibility dump finds the card and ends before the click, so every
# figure after it is of frames as users have them.
#   pan_*, zoom_*       the frame times the executable logs at debug level while panning
#                       and zooming: whole frame (UI code + painting + swap), UI part, paint
#   type_*              16 keys typed into the root, one every 0.3 s, then 2.5 s for the
#                       last saves: the longest frame (the save after it counted in its
#                       time), how many frames saved, and the longest save
#   burst_*             30 keys 30 ms apart into the root (the last one's release held back
#                       until the window went quiet): the time from the last key to the end
#                       of the paint of the frame that took it (burst_last_key_to_shown_s),
#                       the frames and paints from the first key until quiet, and the most
#                       steps of input one frame took
#   peak_mb             VmHWM of the process; gl_driver_libraries_mb the resident part of
#                       the GL driver's libraries (Mesa, LLVM) at the end
#
# Usage: bench/e2e/large_maps.sh [BUILD_DIR] [TOPICS...]
#   BUILD_DIR defaults to build/release; TOPICS to 1000 10000 50000 100000.
#   VORNALITH_EXE=path measures another executable with the same driver.
#   RUNS=n repeats each size n times (default 1).
#   CLICK=late clicks once the app went quiet (default early). CLICK=cycles opens the map
#                       and goes back to all maps 12 times, 0.12 s after each step shows,
#                       and prints the process's threads and resident memory before, at
#                       most during, and once it is idle after.
#   TEXTS=unique gives every topic a text of its own (default recurring).
#   ONLY=open ends each run once the map was drawn and went quiet (the click figures);
#   ONLY=keys runs the key burst right after that instead of panning, zooming and typing.
#   ONLY=export (ONLY=export-pdf) exports the map as a PNG (PDF) from the toolbar's Export
#                       menu instead, a stand-in save panel answering at once, and prints
#                       export_click_to_file_s, and from the click of the menu's row until
#                       0.5 s after the file is written (the pointer moving a point every
#                       50 ms) export_longest_gap_s, the longest time between two frames,
#                       export_longest_frame_ms and export_longest_ui_ms. The dump stays
#                       on until the row is found, so the open figures of these runs are
#                       of frames that also build it.
#                       LEAVE=back leaves the editor ("Back to all maps") LEAVE_AFTER
#                       seconds (default 0.5) after the row's click, while the export
#                       runs, and prints instead leave_longest_gap_s,
#                       leave_longest_frame_ms and leave_longest_ui_ms
#                       from the leave until 3 s after it; LEAVE=close closes the window
#                       then and prints export_close_to_exit_s, until the process exited.
#   ONLY=edits types 16 keys into the root (Return keeps them), then adds a child and three
#                       siblings (Tab or Return, a letter, Return) and undoes all four, each
#                       step once the window went quiet; prints drawn_peak_mb, typed_peak_mb
#                       and tree_peak_mb, the peak resident size (VmHWM) once the map was
#                       drawn, after typing and after the tree's changes. Then selects the
#                       root's first child on the right (Tab, Right), folds and unfolds it
#                       (Space), undoes both, deletes it and undoes that, then copies the
#                       topic selected then (Ctrl+C), pastes it under itself (Ctrl+V) and
#                       undoes the paste, selects the first child again and duplicates it
#                       (Ctrl+D) and undoes that. Prints
#                       edits_ui_over_50 and edits_frames_over_50, the frames from the one
#                       that drew the map on whose UI part (whole time) took over 50 ms,
#                       edits_longest_ui_ms, and edit_steps_ui_ms, each step's longest UI
#                       part (type, tab, name, return, undo, fold, unfold, delete,
#                       copy, paste, duplicate).
#   ONLY=adds adds a child of the root (Tab), then 11 siblings (Return), each once the
#                       window went quiet; 0.15 s after the frame that took the Tab or
#                       Return a letter is typed into the new topic, which Return keeps.
#                       Prints add_key_to_shown_s (each, and its median and max): from the
#                       letter's key to the first frame whose picture differs from the
#                       one before the key, when the letter showed.
#   ONLY=paste pastes an outline of 4,400 lines of about 700 characters under one top
#                       line (3.1 MB, served by xclip) onto the root by Ctrl+V, and prints
#                       from the Ctrl+V until the map's record was written with it and the
#                       window went quiet: paste_to_saved_s, paste_frames,
#                       paste_longest_frame_ms, paste_longest_ui_ms and paste_ui_over_100
#                       (frames whose UI part took over 100 ms). Run it on a small map
#                       (TOPICS 20) for a paste onto a map like the Welcome map.
#   ONLY=save edits the root's text three times (a letter, then Return), each once the
#                       window went quiet, and prints save_edit_to_disk_s: for each, the
#                       time from the Return to the map's record being replaced on disk
#                       (the first edit also starts the map's first automatic version).
#   ONLY=census runs every key of the canvas, the context bar's commands (on the root,
#                       a branch, and on the flat map the siblings shown) and the four
#                       exports, one after another, each once the app was idle after the
#                       one before, and prints a line per command ("census command=...")
#                       with the longest UI part and the longest frame of its frames, their
#                       number, and the load average (1 and 5 minutes) when it started.
#                       The bar's controls are found with the accessibility dump, resumed
#                       for the look-up and paused again before the click. CENSUS=bar
#                       leaves the keys out. After the run's line, the same figures as a
#                       markdown table (command | longest UI ms | longest frame ms | load).
#                       Its waits are bounded only against a hung app (30 minutes), so a
#                       run beside busy loops goes to the end: on this 8-core machine,
#                       shared, about 22 minutes at a million topics and 19 at a flat
#                       300,000.
#   VERSIONS=n gives the map n automatic versions before the start, each of one more
#                       changed topic, as n earlier sessions with edits leave it (a second
#                       start); the record is the newest. Every run prints versions=n,
#                       load_at_launch and load_at_end (1 and 5 minutes),
#                       home_first_frame_ms (the window's first frame, its setup), then of
#                       the frames after it until the click home_frames,
#                       home_longest_frame_ms, home_longest_ui_ms and home_longest_save_ms
#                       (a save after a frame counted in it), and click_longest_ui_ms (the
#                       UI part of the open's frames); with CLICK=late also
#                       home_rest_cpu_s and home_rest_frames, the CPU seconds and frames
#                       of the 5 s after home went quiet. bench/e2e/second_start.sh runs
#                       these against a first start and prints a table.
#   KEEP_LOG=folder keeps each run's log of the executable there.
#   SHAPE=flat makes the map flat: the root with every other topic as its child.
# Needs the driver: cmake --build BUILD_DIR --target vornalith large_maps_driver
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 50000 100000)
exe=${VORNALITH_EXE:-$build/vornalith}
driver=$build/bench/large_maps_driver
runs=${RUNS:-1}
[ -x "$exe" ] || { echo "no executable at $exe" >&2; exit 1; }
[ -x "$driver" ] || { echo "no driver at $driver (build the large_maps_driver target)" >&2; exit 1; }

# A private display number that no other session uses.
display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display
export LIBGL_ALWAYS_SOFTWARE=1

for topics in "${sizes[@]}"; do
  for _ in $(seq 1 "$runs"); do
    "$driver" "$exe" "$topics" "${CLICK:-early}" "${TEXTS:-recurring}"
  done
done
