#!/usr/bin/env bash
# Two runs of the app share one set of emulators: the second reuses the set the first
# started for the same data folder, a run for another data folder is refused and changes
# nothing, and the set stops only when the last live user releases it (a user that died
# without releasing is forgotten). Runs the real emulators on a loopback address of its
# own. Usage: emulators_shared_test.sh ROOT BUILD_DIR
set -uo pipefail
root=$1
export VORNALITH_BUILD=$2
emulators="$root/tools/emulators.sh"
[ -x "$root/tools/node_modules/.bin/firebase" ] || { echo "SKIPPED: the identity emulator is not installed"; exit 0; }
[ -x "$VORNALITH_BUILD/tools/cloud-emulator/cloud-emulator" ] || { echo "FAILED: cloud-emulator is not built"; exit 1; }

work=$(mktemp -d)
users=()
host_lock=""
cleanup() {
  VORNALITH_EMULATORS_STATE=$work/state "$emulators" stop >/dev/null 2>&1 || true
  for p in "${users[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$host_lock" ] && rmdir "$host_lock" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback address whose emulator ports are free, kept apart from other runs by the
# same lock folders that scripts/with-test-services.sh takes.
port_free() { ! (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
for n in $(seq 2 254); do
  candidate=127.0.0.$n
  mkdir "/tmp/vornalith-emulators-$candidate" 2>/dev/null || continue
  host_lock=/tmp/vornalith-emulators-$candidate
  ok=1
  for port in 9099 9000 8180 9199 4400 4500; do port_free "$candidate" "$port" || { ok=0; break; }; done
  [ "$ok" -eq 1 ] && break
  rmdir "$host_lock"
  host_lock=""
done
[ -n "$host_lock" ] || { echo "FAILED: no free loopback address"; exit 1; }
export VORNALITH_EMULATORS=$candidate
export VORNALITH_EMULATORS_STATE=$work/state
data=$work/data
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# A stand-in for one run of the app: a process that lives until the test ends it; its
# process id is left in $user.
new_user() { sleep 600 >/dev/null 2>&1 & user=$!; users+=("$user"); }
answers() { curl -s -o /dev/null --max-time 2 "http://$candidate:9000/.json"; }

new_user; a=$user
"$emulators" acquire --data "$data" --user "$a" >/dev/null 2>&1 || fail "the first run could not start the emulators"
cloud=$(cat "$work/state/cloud.pid" 2>/dev/null)
answers || fail "the emulators do not answer after the first start"

new_user; b=$user
"$emulators" acquire --data "$data" --user "$b" >/dev/null 2>&1 || fail "the second run was refused"
[ "$(cat "$work/state/cloud.pid" 2>/dev/null)" = "$cloud" ] || fail "the second run did not reuse the running emulators"

new_user; c=$user
if message=$("$emulators" acquire --data "$work/other" --user "$c" 2>&1); then
  fail "a run for another data folder was let in"
fi
case $message in *"left alone"*) ;; *) fail "no clear message for another data folder: $message" ;; esac
[ "$(cat "$work/state/cloud.pid" 2>/dev/null)" = "$cloud" ] && answers || fail "the refused run changed the emulators"

"$emulators" release --user "$a" >/dev/null 2>&1
answers || fail "releasing the first run stopped the emulators the second still uses"

# The second run dies without releasing; the next run reuses the set and, as the last
# live user, stops it.
kill "$b"
wait "$b" 2>/dev/null
new_user; d=$user
"$emulators" acquire --data "$data" --user "$d" >/dev/null 2>&1 || fail "a later run was refused"
[ "$(cat "$work/state/cloud.pid" 2>/dev/null)" = "$cloud" ] || fail "a later run did not reuse the emulators"
"$emulators" release --user "$d" >/dev/null 2>&1
[ ! -e "$work/state/cloud.pid" ] || fail "the last release left the emulators running"
kill -0 "$cloud" 2>/dev/null && fail "the cloud emulator still runs after the last release"

[ "$failures" -eq 0 ] && echo "emulators are shared between runs"
exit $((failures > 0))
