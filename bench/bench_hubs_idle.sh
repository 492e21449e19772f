#!/usr/bin/env bash
# Idle CPU with connected idle hubs, side by side in one run under a virtual X server: nine idle
# simulators (12 x 12); one program connected to one of them, one to the other eight (--hub, all in
# its hub bar), an empty 980 x 571 Qt window with a 10 ms timer beside them, quarvel-cli watch on the
# first hub and quarvel-server with the first hub. All are measured over the same seconds from
# /proc (user + system time).
#
#   bash bench/bench_hubs_idle.sh [BUILD-DIR] [SECONDS]     (defaults: build, 30)
#
# Prints "name: value unit" lines.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 130 "$@"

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
"$BUILD/bench/bench_bare_window" >/dev/null 2>&1 &
bare=$!
PIDS+=("$bare")
"$BUILD/quarvel-cli" --hub "$ONE" watch >/dev/null 2>&1 &
cli=$!
PIDS+=("$cli")
SERVER_DIR="$(mktemp -d)"
printf '[server]\nlisten=127.0.0.1:0\nusers=users.ini\n[hub/one]\naddress=%s\n' "$ONE" >"$SERVER_DIR/server.ini"
: >"$SERVER_DIR/users.ini"
"$BUILD/quarvel-server" --config "$SERVER_DIR/server.ini" >"$SERVER_DIR/log" 2>&1 &
server=$!
PIDS+=("$server")
sleep 4 # the windows up, every hub connected and described
o0="$(cpu_ticks "$one")"
e0="$(cpu_ticks "$eight")"
b0="$(cpu_ticks "$bare")"
c0="$(cpu_ticks "$cli")"
s0="$(cpu_ticks "$server")"
sleep "$SECONDS_PER_RUN"
o1="$(cpu_ticks "$one")"
e1="$(cpu_ticks "$eight")"
b1="$(cpu_ticks "$bare")"
c1="$(cpu_ticks "$cli")"
s1="$(cpu_ticks "$server")"
rm -rf "$SERVER_DIR"
awk -v o=$((o1 - o0)) -v e=$((e1 - e0)) -v b=$((b1 - b0)) -v c=$((c1 - c0)) -v v=$((s1 - s0)) \
    -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" 'BEGIN {
    printf "hubs_idle_one_hub: %.2f %%\n", 100 * o / hz / s
    printf "hubs_idle_eight_hubs: %.2f %%\n", 100 * e / hz / s
    printf "hubs_idle_bare_window: %.2f %%\n", 100 * b / hz / s
    printf "hubs_idle_ratio: %.2f x\n", (o > 0 ? e / o : 0)
    printf "hubs_idle_one_hub_vs_bare: %.2f x\n", (b > 0 ? o / b : 0)
    printf "hubs_idle_eight_hubs_vs_bare: %.2f x\n", (b > 0 ? e / b : 0)
    printf "cli_watch_idle: %.3f %%\n", 100 * c / hz / s
    printf "server_idle: %.3f %%\n", 100 * v / hz / s
}'
