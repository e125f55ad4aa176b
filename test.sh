#!/usr/bin/env bash
# Installs what is missing, builds, starts what the tests need and runs every test: the
# main suite, and beside it the layers' tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, where any report fails. Arguments go to ctest (both suites).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/setup.sh
scripts/check-layers.sh
scripts/build.sh "$root/build/release" Release
# Readers of outside input: a few seconds of fuzzing each, in a clang build of its own.
scripts/fuzz.sh "${VORNALITH_FUZZ_SECONDS:-5}"
# The sanitizer build: clang with AddressSanitizer and UndefinedBehaviorSanitizer.
scripts/sanitize.sh build
exec scripts/with-test-services.sh scripts/run-tests.sh "$@"
