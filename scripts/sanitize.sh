#!/usr/bin/env bash
# The sanitizer suite: the core, store, render, editor, cloud and app frame tests built with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer in a build of their own
# (build/sanitize), and run so that any report fails its test.
# Usage: scripts/sanitize.sh build
#        scripts/sanitize.sh test [ctest arguments...]   (inside scripts/with-test-services.sh)
# VORNALITH_JOBS bounds the build's parallel jobs (every core by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/clang-build.sh
. "$root/scripts/clang-build.sh"
build=${VORNALITH_SANITIZE_BUILD:-$root/build/sanitize}
what=${1:?usage: sanitize.sh build | test [ctest arguments...]}
shift

case "$what" in
  build)
    # Only the test binaries and the layers they link; the benchmarks are left out.
    clang_build sanitize VORNALITH_SANITIZE "$build" sanitizer_tests
    ;;
  test)
    # A report ends the process with a failure (the build also stops at the first
    # undefined behaviour); leaks are reported at exit. The suppressions file names
    # the only allocations that are let go, and why.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=suppressions=$root/tests/sanitize.supp:print_suppressions=0
    # Left to the main suite, each for a reason of the instrumentation, not of the code:
    # - Net.BodyBeyondTheMemoryAtHandFailsTheRequest limits the address space and
    #   expects std::bad_alloc; AddressSanitizer's operator new reports out-of-memory and
    #   aborts instead of throwing, whatever its options.
    # - EmulatorRtdb.FiftyStreamsGetEveryPatchInOrder and
    #   EmulatorRtdb.SlowListenerIsClosedOthersKeepTheirOrder read a thousand or more
    #   events from the (uninstrumented) emulator within bounds against hanging, which
    #   instrumented readers beside the main run can overrun without any fault.
    # - Keychain.WithoutASecretServiceNothingIsKept ends a death-test child with exit()
    #   while GLib's D-Bus worker still runs; LeakSanitizer counts that thread's GLib
    #   buffers at the exit and changes the child's exit code.
    exec ctest --test-dir "$build" --output-on-failure --timeout 600 \
      -E '^(Net\.BodyBeyondTheMemoryAtHandFailsTheRequest|EmulatorRtdb\.(FiftyStreamsGetEveryPatchInOrder|SlowListenerIsClosedOthersKeepTheirOrder)|Keychain\.WithoutASecretServiceNothingIsKept)$' "$@"
    ;;
  *)
    echo "usage: sanitize.sh build | test [ctest arguments...]" >&2
    exit 2
    ;;
esac
