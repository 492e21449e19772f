#!/usr/bin/env bash
# The window's idle CPU with 8 connected idle hubs against the same window with one hub, side by
# side in one run under a virtual X server: nine idle simulators (12 x 12), one program connected to
# one of them and one to the other eight (--hub, all in its hub bar). Both are measured over the
# same seconds from /proc (user + system time).
#
#   bash bench/bench_hubs_idle.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
SECONDS_PER_RUN="${2:-30}"
CLK_TCK="$(getconf CLK_TCK)"

PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

display=130
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$display"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export QT_QPA_PLATFORM=xcb
# Each program with settings of its own (no saved hub list).
export XDG_CONFIG_HOME="$(mktemp -d)"

cpu_ticks() { # utime + stime of a process, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

SIM_PORT=""
start_sim() { # $1: a number for its ID; sets SIM_PORT
    local out
    out="$(mktemp)"
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 --id "$(printf '5A17C0DE%04X' "$1")" \
        --name "Hub $1" >"$out" 2>/dev/null </dev/null &
    PIDS+=($!)
    SIM_PORT=""
    for _ in $(seq 1 100); do
        SIM_PORT="$(head -n 1 "$out" | tr -d '\r\n')"
        [ -n "$SIM_PORT" ] && break
        sleep 0.1
    done
    rm -f "$out"
}

start_sim 0
ONE="127.0.0.1:$SIM_PORT"
EIGHT=()
for k in 1 2 3 4 5 6 7 8; do
    start_sim "$k"
    EIGHT+=(--hub "Hub $k=127.0.0.1:$SIM_PORT")
done

"$BUILD/quarvel" --hub "Hub 0=$ONE" >/dev/null 2>&1 &
one=$!
PIDS+=("$one")
"$BUILD/quarvel" "${EIGHT[@]}" >/dev/null 2>&1 &
eight=$!
PIDS+=("$eight")
sleep 4 # both windows up, every hub connected and described
o0="$(cpu_ticks "$one")"
e0="$(cpu_ticks "$eight")"
sleep "$SECONDS_PER_RUN"
o1="$(cpu_ticks "$one")"
e1="$(cpu_ticks "$eight")"
awk -v o=$((o1 - o0)) -v e=$((e1 - e0)) -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" 'BEGIN {
    printf "hubs_idle_one_hub: %.2f %%\n", 100 * o / hz / s
    printf "hubs_idle_eight_hubs: %.2f %%\n", 100 * e / hz / s
    printf "hubs_idle_ratio: %.2f x\n", (o > 0 ? e / o : 0)
}'
