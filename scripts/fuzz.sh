#!/usr/bin/env bash
# Builds every libFuzzer target in fuzz/ with clang (address and undefined-behaviour sanitizers)
# in build-fuzz/ (with --build-only, only that), then runs each for SECONDS (default 60) on a
# scratch copy of its committed seed corpus, with the protocol dictionary and inputs of at most 1 kB
# (the fuzz build's bounds are small enough for that to reach each of them; common/uBounds.h), 256
# bytes for the answer matching.
# Prints one line per target: runs, executions per second, coverage, features and corpus size.
# Exits non-zero on any crash, leak, time-out (over 1 s for one input) or out-of-memory (over 2 GB);
# the failing input and the log are kept and their paths said.
#
# Environment: QUARVEL_JOBS (build jobs, default 2), QUARVEL_FUZZ_PARALLEL (targets run at the same
# time, default the number of cores), QUARVEL_FUZZ_BUILD_DIR (default build-fuzz),
# QUARVEL_FUZZ_TARGETS (a space-separated subset), QUARVEL_FUZZ_OUT (where logs and findings go;
# default a fresh folder under build-fuzz/runs), QUARVEL_FUZZ_CORPUS_DIR (keeps each target's corpus
# in <dir>/<target>, started from the seeds when missing, so that runs one after another go on from
# where the last one stopped; default a scratch copy of the seeds, dropped at the end).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

BUILD_ONLY=0
if [ "${1:-}" = "--build-only" ]; then
    BUILD_ONLY=1
    shift
fi
SECONDS_EACH="${1:-60}"
JOBS="${QUARVEL_JOBS:-2}"
PARALLEL="${QUARVEL_FUZZ_PARALLEL:-$(nproc 2>/dev/null || echo 1)}"
BUILD="${QUARVEL_FUZZ_BUILD_DIR:-build-fuzz}"
ALL_TARGETS="fuzz_receive fuzz_textfiles fuzz_profiles fuzz_portconfig fuzz_routeentry fuzz_cliargs fuzz_answers fuzz_displayrules fuzz_serverrequest fuzz_snapshot"
TARGETS="${QUARVEL_FUZZ_TARGETS:-$ALL_TARGETS}"

CLANGXX="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$CLANGXX" ]; then
    echo "fuzz: clang++ not found (bash scripts/setup.sh installs it)" >&2
    exit 2
fi

echo "== fuzz build ($BUILD) =="
start=$(date +%s)
mkdir -p "$BUILD"
# A unity build linked with lld, as scripts/test.sh's other builds.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CLANGXX" -DCMAKE_BUILD_TYPE= \
    -DCMAKE_CXX_FLAGS="-O2 -gline-tables-only" -DQUARVEL_FUZZ=ON \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld > "$BUILD/configure.log" 2>&1 ||
    { cat "$BUILD/configure.log" >&2; exit 2; }
cmake --build "$BUILD" -j "$JOBS" --target fuzzers
echo "fuzz build: $(( $(date +%s) - start )) s"
[ "$BUILD_ONLY" = 1 ] && exit 0

OUT="${QUARVEL_FUZZ_OUT:-$BUILD/runs/$(date +%Y%m%d-%H%M%S)}"
mkdir -p "$OUT"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT

# Allocation stacks are kept one frame deep. Qt's libraries are built without frame pointers, so a
# deeper stack read through them picks up stray words and makes a new "stack" for almost every
# allocation: the sanitizer's stack store then grows without end and a long run slows severalfold.
# For whole stacks, run a finding's input again with ASAN_OPTIONS=malloc_context_size=30.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=1:malloc_context_size=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The answer matching takes a step from each byte or two: a few hundred steps reach every order of
# answers and changes, and longer inputs only make each run slower.
max_len() { case "$1" in fuzz_answers) echo 256 ;; fuzz_snapshot) echo 2048 ;; *) echo 1024 ;; esac; }

# One target's run; its summary line goes to $OUT/<target>.result, and its exit status to
# $OUT/<target>.status.
run_target() {
    local t="$1" corpus log status=0 runs rate final cov ft corp
    corpus="${QUARVEL_FUZZ_CORPUS_DIR:-$SCRATCH}/$t"
    if [ ! -d "$corpus" ]; then
        mkdir -p "$corpus"
        if [ -d "fuzz/corpus/$t" ]; then cp fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true; fi
    fi
    mkdir -p "$OUT/$t"
    log="$OUT/$t.log"
    "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=1 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
        -dict=fuzz/protocol.dict -artifact_prefix="$OUT/$t/" -print_final_stats=1 \
        "$corpus" > "$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    final=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$final")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$final")
    corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$final")
    if [ "$status" -ne 0 ]; then
        {
            echo "$t: FAILED (exit status $status) after ${runs:-?} runs; log $log; input(s):" \
                "$(ls "$OUT/$t" 2>/dev/null | tr '\n' ' ')"
            grep -E 'ERROR: |fuzz check failed|SUMMARY|runtime error' "$log" | head -5 | sed 's/^/    /'
        } > "$OUT/$t.result"
    else
        echo "$t: runs ${runs:-?}, exec/s ${rate:-?}, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}" > "$OUT/$t.result"
    fi
    echo "$status" > "$OUT/$t.status"
}

# Each target is one process on one core: PARALLEL of them run at a time, each still for the full
# SECONDS, and their lines are printed in the targets' order.
echo "== fuzzing, ${SECONDS_EACH} s per target, ${PARALLEL} at a time =="
running=0
for t in $TARGETS; do
    if [ "$running" -ge "$PARALLEL" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$t" &
    running=$((running + 1))
done
wait || true

failed=()
for t in $TARGETS; do
    cat "$OUT/$t.result" 2>/dev/null || echo "$t: FAILED (no result; log $OUT/$t.log)"
    if [ "$(cat "$OUT/$t.status" 2>/dev/null || echo 1)" != 0 ]; then failed+=("$t"); fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]} (logs and inputs in $OUT)" >&2
    exit 1
fi
echo "fuzz: every target ran ${SECONDS_EACH} s without a finding (logs in $OUT)"
