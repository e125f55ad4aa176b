#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it. Arguments go to the app
# (for example --developer-mode).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/setup.sh
scripts/build.sh "$root/build/release" Release vornalith
exec "$root/build/release/vornalith" "$@"
