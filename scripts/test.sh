#!/usr/bin/env bash
# Runs every test: set-up, then a normal build followed by ctest and the Debian package's checks
# (scripts/package.sh, on the same build folder), an AddressSanitizer + UndefinedBehaviorSanitizer
# build followed by ctest, and a run of every fuzz target (scripts/fuzz.sh 20: a clang build, then
# 20 s per target).
# Exits non-zero on any failure.
#
# What keeps it short on two cores (the processors are what bounds it, so less work is what counts):
# - Every build is a unity build (CMAKE_UNITY_BUILD): each library compiles as a few large files,
#   so Qt's headers and templates are read and generated a few times instead of once per source.
#   The builds link with lld. The test programs' own code is compiled with -O1 in the normal build.
# - The tests are one program per layer (tests/CMakeLists.txt), whose sources also compile a few at
#   a time as one file; ctest still runs and reports each test class on its own.
# - The sanitizer build is compiled with clang, which compiles unoptimised code in well under half
#   GCC's time (the normal build stays with GCC, so both compilers see every source).
# - The tests spend much of their time waiting (for processes, sockets, timers, the browser), which
#   leaves the cores idle. So ctest runs 4 tests at a time (the longest first), and the sanitizer
#   build and then the fuzz build run in the background at the lowest priority (nice 19) from the
#   start: beside the normal build (whose configure and link steps leave a core idle), its tests
#   and the package checks, and the fuzz build beside the sanitizer build's tests. The foreground
#   gets the cores whenever it wants them; the background builds get the rest. A stage that needs
#   a background build waits for it (alone on the machine, nice 19 costs it nothing) rather than
#   stopping it: a compile cut short would be done again (the output is in build-logs/).
# - The fuzz targets run one per core at a time, each still for 20 s (scripts/fuzz.sh).
# QUARVEL_TEST_SERIAL=1 runs every stage one after another instead (for comparing figures, or when
# a test's timing is in doubt).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh

JOBS="${QUARVEL_JOBS:-2}"
# Tests run at a time: most of a test's time is spent waiting.
TEST_JOBS="${QUARVEL_TEST_JOBS:-4}"
SERIAL="${QUARVEL_TEST_SERIAL:-0}"
# What every build shares: a unity build, linked with lld.
SHARED_FLAGS=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
LOGS="$ROOT/build-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"

START=$(date +%s)
stage() { echo "== $1 (at $(($(date +%s) - START)) s) =="; }

CLANGXX="$(command -v clang++ || command -v clang++-14)"
sanitizer_build() {
    cmake -S . -B build-asan "${SHARED_FLAGS[@]}" -DCMAKE_CXX_COMPILER="$CLANGXX" \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DQUARVEL_SANITIZE=ON
    cmake --build build-asan -j "$JOBS"
}
fuzz_build() {
    bash scripts/fuzz.sh --build-only
}
SANITIZER_DONE="$LOGS/sanitizer-build.done"
background_builds() {
    sanitizer_build
    touch "$SANITIZER_DONE"
    fuzz_build
}

# The background builds run at the lowest priority in a process group of their own. A stage that
# needs one waits until the background has finished it (or has stopped, having failed), then runs
# the same build in the foreground: nothing is left to do when it succeeded, and a build that
# failed in the background is reported by the same build in the foreground.
BACKGROUND=""
start_background() {
    local name="$1"
    shift
    [ "$SERIAL" = 1 ] && return 0
    set -m
    (renice -n 19 -p "$BASHPID" > /dev/null && "$@") > "$LOGS/$name.log" 2>&1 &
    BACKGROUND=$!
    set +m
}
stop_background() {
    if [ -n "$BACKGROUND" ]; then
        kill -TERM -- "-$BACKGROUND" 2>/dev/null || true
        wait "$BACKGROUND" 2>/dev/null || true
        # ninja stops its compilers and drops their half-written files after the shell above has
        # gone: wait for the whole group, so that no two ninjas ever work in one folder.
        while kill -0 -- "-$BACKGROUND" 2>/dev/null; do sleep 0.2; done
        BACKGROUND=""
    fi
}
trap stop_background EXIT
# Waits until the file exists or the background has ended.
wait_background_for() {
    [ -n "$BACKGROUND" ] || return 0
    while [ ! -e "$1" ] && kill -0 "$BACKGROUND" 2>/dev/null; do sleep 1; done
}
finish_background() {
    if [ -n "$BACKGROUND" ]; then
        wait "$BACKGROUND" 2>/dev/null || true
        stop_background # the group's last compilers, should any be left
    fi
}

# The sanitizer build, then the fuzz build, from the start: beside the normal build, its tests and
# the package checks; the fuzz build also beside the sanitizer build's tests.
start_background background-builds background_builds

stage "normal build"
# The test builds carry little or no debug information: it costs a quarter of their compile time.
# (A later "cmake -S . -B build" keeps these flags; delete build/CMakeCache.txt for full debug info.)
# GCC takes longer to write a precompiled header of Qt's modules than the few files of a unity build
# save by reading it, so this build does without them (the clang builds keep them: clang writes them
# in a third of the time).
cmake -S . -B build "${SHARED_FLAGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
cmake --build build -j "$JOBS"

stage "normal build's tests"
ctest --test-dir build --output-on-failure -j "$TEST_JOBS" --timeout 300

stage "Debian package"
QUARVEL_BUILD_DIR=build bash scripts/package.sh

stage "sanitizer build (address, undefined)"
wait_background_for "$SANITIZER_DONE"
sanitizer_build

stage "sanitizer build's tests"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$TEST_JOBS" --timeout 600

stage "fuzz build and fuzzing (20 s per target)"
finish_background
bash scripts/fuzz.sh 20
stage "every test passed"
