#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it. Arguments go to the app
# (for example --developer-mode, which runs without any cloud). Otherwise the local cloud
# emulators run beside the app, with their accounts and data kept under the user's data
# folder so that they survive a restart; they stop when the last app using them ends.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
# One line per step, so a first run (installs, a full build) says what it is doing.
step() { echo "run: $*"; }
step "installing what is missing (scripts/setup.sh)"
scripts/setup.sh
step "building vornalith and the cloud emulator into build/release (the first build takes minutes)"
scripts/build.sh "$root/build/release" Release vornalith cloud-emulator
for arg in "$@"; do
  if [ "$arg" = "--developer-mode" ]; then
    step "starting Vornalith without any cloud (developer mode)"
    exec "$root/build/release/vornalith" "$@"
  fi
done
export VORNALITH_EMULATORS=127.0.0.1
export VORNALITH_EMULATORS_STATE="$root/build/emulators"
data="${XDG_DATA_HOME:-$HOME/.local/share}/dev.vornalith.app/emulators"
# Another run of the app may already use the emulators for this data folder: they are
# shared, and stop when the last run that uses them ends.
step "starting the local cloud emulators (their data: $data)"
tools/emulators.sh acquire --data "$data" --user $$
trap "tools/emulators.sh release --user $$" EXIT
step "starting Vornalith against the emulators"
"$root/build/release/vornalith" "$@"
