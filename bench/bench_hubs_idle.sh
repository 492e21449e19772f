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
source "$(dirname "$0")/window_bench_common.sh" 130 "$@"
# Each program with settings of its own (no saved hub list).
export XDG_CONFIG_HOME="$(mktemp -d)"

start_hub() { # $1: a number for its ID; sets SIM_PORT
    start_sim --id "$(printf '5A17C0DE%04X' "$1")" --name "Hub $1"
}

start_hub 0
ONE="127.0.0.1:$SIM_PORT"
EIGHT=()
for k in 1 2 3 4 5 6 7 8; do
    start_hub "$k"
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
