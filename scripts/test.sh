#!/usr/bin/env bash
# Runs every test: set-up, then a normal build followed by ctest and the
# Debian package's checks (scripts/package.sh, on the same build folder), and
# an AddressSanitizer + UndefinedBehaviorSanitizer build followed by ctest, and a brief run of every
# fuzz target (scripts/fuzz.sh 20).
# Exits non-zero on any failure.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

bash scripts/setup.sh

JOBS="${QUARVEL_JOBS:-2}"

echo "== normal build =="
# The test builds carry little or no debug information: it costs a quarter of their compile time.
# (A later "cmake -S . -B build" keeps these flags; delete build/CMakeCache.txt for full debug info.)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

echo "== Debian package =="
QUARVEL_BUILD_DIR=build bash scripts/package.sh

echo "== sanitizer build (address, undefined) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DQUARVEL_SANITIZE=ON
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

echo "== fuzzing (20 s per target) =="
bash scripts/fuzz.sh 20
