#!/usr/bin/env bash
# Installs what is missing, builds, starts what the tests need and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/setup.sh
scripts/check-layers.sh
scripts/build.sh "$root/build/release" Release
# Readers of outside input: a few seconds of fuzzing each, in a clang build of its own.
scripts/fuzz.sh "${VORNALITH_FUZZ_SECONDS:-5}"
exec scripts/with-test-services.sh ctest --test-dir "$root/build/release" --output-on-failure \
  --parallel "$(nproc)" --timeout 600 "$@"
