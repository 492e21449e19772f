#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, folder build/) and runs each one.
# Every benchmark prints "name: value unit" lines.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${QUARVEL_JOBS:-2}"
for b in build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "== $(basename "$b") =="
    QT_QPA_PLATFORM=offscreen "$b"
done
