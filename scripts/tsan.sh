#!/usr/bin/env bash
# The thread-sanitizer run: the tests of the layers that start workers and the app itself,
# built with clang's ThreadSanitizer in a build of their own (build/tsan), and run so that
# any report fails its test (the app's exit status becomes 66 on a report, which the
# real-executable quit flows check).
# Usage: scripts/tsan.sh build
#        scripts/tsan.sh test [ctest arguments...]   (inside scripts/with-test-services.sh)
# VORNALITH_JOBS bounds the build's parallel jobs (every core by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/clang-build.sh
. "$root/scripts/clang-build.sh"
build=${VORNALITH_TSAN_BUILD:-$root/build/tsan}
what=${1:?usage: tsan.sh build | test [ctest arguments...]}
shift

case "$what" in
  build)
    clang_build tsan VORNALITH_SANITIZE_THREAD "$build" tsan_tests
    ;;
  test)
    # A report makes the process's exit status 66 (a test binary's, or the app's, which
    # the quit flows read); the suppressions file names the only frames let go, and why.
    # second_deadlock_stack gives both stacks of a lock-order report.
    export TSAN_OPTIONS=${TSAN_OPTIONS:-exitcode=66:halt_on_error=0:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp:print_suppressions=0}
    exec ctest --test-dir "$build" --output-on-failure --timeout 900 "$@"
    ;;
  *)
    echo "usage: tsan.sh build | test [ctest arguments...]" >&2
    exit 2
    ;;
esac
