#!/usr/bin/env bash
# Runs every test: set-up, then a normal build followed by ctest and the Debian package's checks
# (scripts/package.sh, on the same build folder), an AddressSanitizer + UndefinedBehaviorSanitizer
# build followed by ctest, and a run of every fuzz target (scripts/fuzz.sh 20: a clang build, then
# 20 s per target).
# Exits non-zero on any failure.
#
# What keeps it short on two cores:
# - Every build is a unity build (CMAKE_UNITY_BUILD): each library compiles as a few large files,
#   so Qt's headers and templates are read and generated a few times instead of once per source.
#   The builds link with lld.
# - The tests spend much of their time waiting (for processes, sockets, timers, the browser), which
#   leaves the cores idle. So the sanitizer build and then the fuzz build run in the background at
#   the lowest priority (nice 19) from the end of the normal build on: the sanitizer build while the
#   normal build's tests and the package checks run, the fuzz build while the sanitizer build's
#   tests run. The tests get the cores whenever they want them; the background builds get the rest.
# - The fuzz targets run one per core at a time, each still for 20 s (scripts/fuzz.sh).
# QUARVEL_TEST_SERIAL=1 runs every stage one after another instead (for comparing figures, or when
# a test's timing is in doubt). The background builds' output is in build-logs/, and is printed
# when the stage that needs them begins.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh

JOBS="${QUARVEL_JOBS:-2}"
SERIAL="${QUARVEL_TEST_SERIAL:-0}"
# What every build shares: a unity build, linked with lld.
SHARED_FLAGS=(-G Ninja -DCMAKE_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
LOGS="$ROOT/build-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"

START=$(date +%s)
stage() { echo "== $1 (at $(($(date +%s) - START)) s) =="; }

sanitizer_build() {
    cmake -S . -B build-asan "${SHARED_FLAGS[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
        -DQUARVEL_SANITIZE=ON
    cmake --build build-asan -j "$JOBS"
}
fuzz_build() {
    bash scripts/fuzz.sh --build-only
}

# The background builds, one after the other. Each leaves a mark when it is done (.ok) or has
# failed (.failed), which the foreground waits for.
background_builds() {
    local status=0
    sanitizer_build > "$LOGS/sanitizer-build.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        touch "$LOGS/sanitizer-build.failed"
        return "$status"
    fi
    touch "$LOGS/sanitizer-build.ok"
    fuzz_build > "$LOGS/fuzz-build.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        touch "$LOGS/fuzz-build.failed"
        return "$status"
    fi
    touch "$LOGS/fuzz-build.ok"
}
BACKGROUND=""
stop_background() {
    if [ -n "$BACKGROUND" ]; then kill -- "-$BACKGROUND" 2>/dev/null || kill "$BACKGROUND" 2>/dev/null || true; fi
}
trap stop_background EXIT

# Waits for the background build NAME, prints its output, and stops here when it failed.
await() {
    local name="$1"
    while [ ! -e "$LOGS/$name.ok" ] && [ ! -e "$LOGS/$name.failed" ]; do
        if ! kill -0 "$BACKGROUND" 2>/dev/null; then
            # Stopped without a mark.
            touch "$LOGS/$name.failed"
            break
        fi
        sleep 1
    done
    cat "$LOGS/$name.log" 2>/dev/null || true
    if [ -e "$LOGS/$name.failed" ]; then
        echo "test: the $name failed (log $LOGS/$name.log)" >&2
        exit 1
    fi
}

stage "normal build"
# The test builds carry little or no debug information: it costs a quarter of their compile time.
# (A later "cmake -S . -B build" keeps these flags; delete build/CMakeCache.txt for full debug info.)
cmake -S . -B build "${SHARED_FLAGS[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build -j "$JOBS"

if [ "$SERIAL" = 1 ]; then
    stage "normal build's tests"
    ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
    stage "Debian package"
    QUARVEL_BUILD_DIR=build bash scripts/package.sh
    stage "sanitizer build (address, undefined), then the fuzz build"
    background_builds || true
    await sanitizer-build
else
    stage "sanitizer build (address, undefined), then the fuzz build, in the background"
    # A process group of its own, so that a failure here stops the builds with their compilers.
    set -m
    (renice -n 19 -p "$BASHPID" > /dev/null && background_builds) &
    BACKGROUND=$!
    set +m
    stage "normal build's tests"
    ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
    stage "Debian package"
    QUARVEL_BUILD_DIR=build bash scripts/package.sh
    stage "waiting for the sanitizer build"
    await sanitizer-build
fi

stage "sanitizer build's tests"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

stage "fuzzing (20 s per target)"
await fuzz-build
if [ -n "$BACKGROUND" ]; then
    wait "$BACKGROUND" || true
    BACKGROUND=""
fi
bash scripts/fuzz.sh 20
stage "every test passed"
