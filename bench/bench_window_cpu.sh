#!/usr/bin/env bash
# The program's CPU on a 288 x 288 hub against an empty Qt window, side by side in one run under a
# virtual X server: the bundled simulator changes no routes (idle), then 100 and then 1000 a
# second, the program is connected to it, and an empty 980 x 571 window with a 10 ms timer runs
# beside it.
# Both are measured over the same seconds from /proc (user + system time).
#
#   bash bench/bench_window_cpu.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 120 "$@"

run() { # churn per second, the figures' name
    local churn="$1" name="$2" out port sim app bare
    out="$(mktemp)"
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 --inputs 288 --outputs 288 --churn "$churn" >"$out" 2>/dev/null &
    sim=$!
    PIDS+=("$sim")
    for _ in $(seq 1 100); do
        port="$(head -n 1 "$out" | tr -d '\r\n')"
        [ -n "$port" ] && break
        sleep 0.1
    done
    rm -f "$out"
    "$BUILD/quarvel" "127.0.0.1:$port" auto >/dev/null 2>&1 &
    app=$!
    PIDS+=("$app")
    "$BUILD/bench/bench_bare_window" >/dev/null 2>&1 &
    bare=$!
    PIDS+=("$bare")
    sleep 3 # both windows up, the program connected and its grid built
    local a0 b0 a1 b1
    a0="$(cpu_ticks "$app")"
    b0="$(cpu_ticks "$bare")"
    sleep "$SECONDS_PER_RUN"
    a1="$(cpu_ticks "$app")"
    b1="$(cpu_ticks "$bare")"
    kill "$app" "$bare" "$sim" 2>/dev/null || true
    wait "$app" "$bare" "$sim" 2>/dev/null || true
    awk -v a=$((a1 - a0)) -v b=$((b1 - b0)) -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" -v n="$name" 'BEGIN {
        printf "window_cpu_%s_program: %.2f %%\n", n, 100 * a / hz / s
        printf "window_cpu_%s_bare_window: %.2f %%\n", n, 100 * b / hz / s
        printf "window_cpu_%s_ratio: %.2f x\n", n, (b > 0 ? a / b : 0)
    }'
}

run 0 idle
run 100 churn_100
run 1000 churn_1000
