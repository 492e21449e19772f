#!/usr/bin/env bash
# The program's CPU on a 288 x 288 hub against an empty Qt window, side by side in one run under a
# virtual X server: the bundled simulator changes no routes (idle), then 100 and then 1000 a
# second, the program is connected to it, and an empty 980 x 571 window with a 10 ms timer runs
# beside it. A third process, an empty window that only reads what the simulator sends
# (bench_bare_reader), shows the floor: what waking for each send and reading its bytes cost alone.
# Both are measured over the same seconds from /proc (user + system time). The program's CPU over
# the reader's is printed too: what the program does with the bytes, against only reading them.
#
#   bash bench/bench_window_cpu.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 120 "$@"

run() { # churn per second, the figures' name
    local churn="$1" name="$2"
    start_sim --inputs 288 --outputs 288 --churn "$churn"
    measure_beside_bare
    awk -v a="$APP_TICKS" -v b="$BARE_TICKS" -v r="$READER_TICKS" -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" \
        -v n="$name" 'BEGIN {
        printf "window_cpu_%s_program: %.2f %%\n", n, 100 * a / hz / s
        printf "window_cpu_%s_bare_window: %.2f %%\n", n, 100 * b / hz / s
        printf "window_cpu_%s_bare_reader: %.2f %%\n", n, 100 * r / hz / s
        printf "window_cpu_%s_ratio: %.2f x\n", n, (b > 0 ? a / b : 0)
        printf "window_cpu_%s_bare_reader_ratio: %.2f x\n", n, (b > 0 ? r / b : 0)
        printf "window_cpu_%s_program_over_reader: %.2f x\n", n, (r > 0 ? a / r : 0)
    }'
}

run 0 idle
run 100 churn_100
run 1000 churn_1000
