#!/usr/bin/env bash
# Runs the main suite and the sanitizer suite (scripts/sanitize.sh) side by side, sharing
# the display, keyring and emulators of the scripts/with-test-services.sh it runs in; then
# the sanitizer suite's tests that take the sign-in port's lock (they bind the browser
# sign-in's fixed port), which must wait for the main run: its locks are its own. Both
# suites must be built. Fails when any test failed.
# Usage: scripts/run-tests.sh [ctest arguments, given to both suites...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
log=$root/build/sanitize/test-run.log

# The instrumented tests are slower but mostly wait on the emulators, as the main ones
# wait on the display: half as many beside the main run keep the cores busy, not swamped.
"$root/scripts/sanitize.sh" test --parallel "$(((jobs + 1) / 2))" -LE sign-in-port "$@" >"$log" 2>&1 &
sanitizer=$!
ctest --test-dir "$root/build/release" --output-on-failure --parallel "$jobs" --timeout 600 "$@"
main_status=$?
wait "$sanitizer"
sanitizer_status=$?
echo "== The sanitizer suite (AddressSanitizer, UndefinedBehaviorSanitizer; log: $log)"
cat "$log"
"$root/scripts/sanitize.sh" test -L sign-in-port "$@"
locked_status=$?
if [ "$main_status" -ne 0 ] || [ "$sanitizer_status" -ne 0 ] || [ "$locked_status" -ne 0 ]; then
  echo "run-tests: failed (main suite $main_status, sanitizer suite $sanitizer_status and $locked_status)" >&2
  exit 1
fi
