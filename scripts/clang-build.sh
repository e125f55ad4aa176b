# Sourced by scripts/sanitize.sh and scripts/tsan.sh (not run on its own): the build of
# the test binaries with clang and one sanitizer, in a build folder of their own, without
# the benchmarks, which no sanitizer run takes.

# clang_build NAME OPTION BUILD TARGET: builds TARGET in the folder BUILD with the CMake
# option OPTION on; says NAME when clang is missing. Ends the calling script: with the
# build's status, or with 1 when clang++ is missing. Needs $root.
clang_build() {
  local name=$1 option=$2 build=$3 target=$4
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "$name: clang++ not found (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  VORNALITH_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -D$option=ON \
-DVORNALITH_BUILD_BENCH=OFF" exec "$root/scripts/build.sh" "$build" RelWithDebInfo "$target"
}
