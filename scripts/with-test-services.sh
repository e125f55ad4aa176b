#!/usr/bin/env bash
# Runs a command with what the tests need around it: a virtual X display of the run's own
# (scripts/with-own-display.sh), a private D-Bus session with an unlocked keyring for the
# keychain tests, and the local cloud emulators on a loopback address of their own
# (exported to the command as VORNALITH_EMULATORS), with Google's document-store emulator
# beside them where it is installed (VORNALITH_FIRESTORE_EMULATOR=host:port). Stops
# everything it started, also when the command fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# A private session bus: the keyring below must not touch the user's own.
if [ -z "${VORNALITH_PRIVATE_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
  export VORNALITH_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
# A display of the run's own for the tests that need one but no display to themselves
# (the real-window tests start one each, scripts/with-own-display.sh).
if [ -z "${VORNALITH_RUN_DISPLAY:-}" ]; then
  export VORNALITH_RUN_DISPLAY=1
  exec "$root/scripts/with-own-display.sh" "$0" "$@"
fi

pids=()
tmp=$(mktemp -d)
host_lock=""
emulators_up=0
cleanup() {
  if [ "$emulators_up" -eq 1 ]; then
    VORNALITH_EMULATORS_STATE=$tmp/emulators "$root/tools/emulators.sh" stop || true
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$host_lock" ] && rmdir "$host_lock" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

export LIBGL_ALWAYS_SOFTWARE=1

# The keyring: a login keyring in a throw-away folder, created and unlocked with a
# throw-away password (the daemon only creates it for a non-empty one).
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  mkdir -p "$tmp/keyring"
  printf 'test-keyring' | HOME="$tmp/keyring" XDG_DATA_HOME="$tmp/keyring" \
    gnome-keyring-daemon --foreground --unlock --components=secrets > "$tmp/keyring.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
      export VORNALITH_TEST_KEYRING=1
      break
    fi
    sleep 0.05
  done
fi

# The cloud emulators, on the first loopback address whose ports are free; a lock folder
# keeps two concurrent runs apart.
port_free() { ! (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
for n in $(seq 2 254); do
  candidate=127.0.0.$n
  mkdir "/tmp/vornalith-emulators-$candidate" 2>/dev/null || continue
  host_lock=/tmp/vornalith-emulators-$candidate
  ok=1
  for port in 9099 9000 8180 9199 4400 4500; do port_free "$candidate" "$port" || { ok=0; break; }; done
  if [ "$ok" -eq 1 ]; then
    export VORNALITH_EMULATORS=$candidate
    break
  fi
  rmdir "$host_lock"
  host_lock=""
done
[ -n "${VORNALITH_EMULATORS:-}" ] || { echo "no free loopback address for the emulators" >&2; exit 1; }
emulators_up=1
# The shipped access rules hold everywhere but in the namespaces whose names begin with
# "open-tests" (database namespaces, document-store projects and storage buckets), where
# tests of paths the app never uses run under permissive rules.
export VORNALITH_OPEN_RULES_NAME=open-tests
# The whole suite shares these emulators, and several of its tests move bodies of hundreds
# of megabytes at once: their total bound is raised so that one test's upload never closes
# another test's streams. The bound itself is tested on an emulator of its own.
VORNALITH_EMULATOR_MEMORY=$((8 << 30)) \
VORNALITH_OPEN_RULES="$VORNALITH_OPEN_RULES_NAME*=$root/tests/data/open-rules" \
  VORNALITH_EMULATORS_STATE=$tmp/emulators "$root/tools/emulators.sh" start --vendor-firestore --test-hooks
# Google's document-store emulator, for the test that compares ours with it; where it
# does not run, the reason goes to that test, which then skips.
if [ -f "$tmp/emulators/firestore.addr" ]; then
  export VORNALITH_FIRESTORE_EMULATOR=$(cat "$tmp/emulators/firestore.addr")
elif [ -f "$tmp/emulators/firestore.skip" ]; then
  export VORNALITH_FIRESTORE_EMULATOR_SKIP=$(cat "$tmp/emulators/firestore.skip")
fi

"$@"
