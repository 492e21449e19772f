#!/usr/bin/env bash
# The program's CPU on a 288-port hub changing 1000 routes a second, with every level (288 video
# inputs and outputs, monitoring outputs, serial ports, processing units and frame buffers, half
# the cards missing; the changes spread over every level) against video alone (the changes all on
# video outputs), under a virtual X server, measured from /proc (user + system time) over the same
# seconds; an empty Qt window with a 10 ms timer runs beside it as the floor.
#
#   bash bench/bench_levels_window_cpu.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines; the CPU per change is the program's CPU time over the changes made.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 130 "$@"

CHURN=1000

run() { # name, then the simulator's options
    local name="$1"
    shift
    start_sim --inputs 288 --outputs 288 --churn "$CHURN" "$@"
    WARMUP=4 measure_beside_bare
    awk -v a="$APP_TICKS" -v b="$BARE_TICKS" -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" -v c="$CHURN" -v n="$name" 'BEGIN {
        printf "levels_window_cpu_%s_program: %.2f %%\n", n, 100 * a / hz / s
        printf "levels_window_cpu_%s_bare_window: %.2f %%\n", n, 100 * b / hz / s
        printf "levels_window_cpu_%s_per_change: %.2f us\n", n, 1e6 * a / hz / s / c
    }'
}

run video_alone
run all_levels --monitoring 288 --serial 288 --processing 288 --frames 288 \
    --unfitted "in:145-288,out:145-288,serial:145-288" --churn-levels
