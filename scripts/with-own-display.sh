#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1600 x 1000 at 24 bits, no TCP)
# that DISPLAY names to it and to everything it starts, and stops the server when the
# command ends, also when it fails. The display's pointer, focus, clipboard, keyboard
# mapping and resource database are then the command's alone, so tests that drive windows
# run side by side without moving each other's. Exits with the command's status.
# CTest also runs it to list a test binary's tests (gtest_discover_tests), which needs no
# display: that command runs as it is.
# Usage: scripts/with-own-display.sh command [arguments...]
set -uo pipefail
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

tmp=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# With -displayfd the server takes the first free display number itself and writes it
# once it accepts clients: runs started at the same moment never race for a number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
number=""
# A loaded machine may take a while to start the server; 60 s bound a hang.
for _ in $(seq 1 1200); do
  line=$(cat "$tmp/display" 2>/dev/null)
  if [[ "$line" =~ ^[0-9]+$ ]]; then number=$line; break; fi
  if ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$number" ]; then
  echo "with-own-display: Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@"
