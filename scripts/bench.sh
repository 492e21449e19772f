#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, folder build/) and runs each one.
# Every benchmark prints "name: value unit" lines.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${QUARVEL_JOBS:-2}"
for b in bench_history bench_hub bench_snapshot bench_take bench_transport bench_ui_tick bench_levels_tick bench_display bench_server_events bench_server_route; do
    echo "== $b =="
    QT_QPA_PLATFORM=offscreen "build/bench/$b"
done
echo "== bench_window_cpu =="
bash bench/bench_window_cpu.sh build
echo "== bench_levels_window_cpu =="
bash bench/bench_levels_window_cpu.sh build
echo "== bench_hubs_idle =="
bash bench/bench_hubs_idle.sh build
echo "== web_panel_bench =="
bash bench/web_panel_bench.sh build
