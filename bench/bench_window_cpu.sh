#!/usr/bin/env bash
# The program's CPU on a busy 288 x 288 hub against an empty Qt window, side by side in one run
# under a virtual X server: the bundled simulator changes routes at 100 and then 1000 a second,
# the program is connected to it, and an empty 980 x 571 window with a 10 ms timer runs beside it.
# Both are measured over the same seconds from /proc (user + system time).
#
#   bash bench/bench_window_cpu.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 120 "$@"

run() { # churn per second
    local churn="$1"
    start_sim --inputs 288 --outputs 288 --churn "$churn"
    measure_beside_bare
    awk -v a="$APP_TICKS" -v b="$BARE_TICKS" -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" -v c="$churn" 'BEGIN {
        printf "window_cpu_churn_%d_program: %.2f %%\n", c, 100 * a / hz / s
        printf "window_cpu_churn_%d_bare_window: %.2f %%\n", c, 100 * b / hz / s
        printf "window_cpu_churn_%d_ratio: %.2f x\n", c, (b > 0 ? a / b : 0)
    }'
}

run 100
run 1000
