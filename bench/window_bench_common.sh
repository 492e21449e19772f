# Sourced by the window CPU benchmarks: the build folder and seconds from the command line, a
# virtual X server on the first free display from $1 on, settings of their own for the programs
# measured (so the user's saved hubs, protected outputs or theme do not change what they do), the
# processes to end on exit, and the CPU time of a process.
#
#   source bench/window_bench_common.sh FIRST-DISPLAY [BUILD-DIR] [SECONDS]
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FIRST_DISPLAY="$1"
BUILD="${2:-$ROOT/build}"
SECONDS_PER_RUN="${3:-30}"
CLK_TCK="$(getconf CLK_TCK)"

PIDS=()
BENCH_SETTINGS="$(mktemp -d)"
export XDG_CONFIG_HOME="$BENCH_SETTINGS"
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$BENCH_SETTINGS"
}
trap cleanup EXIT

display="$FIRST_DISPLAY"
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$display"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export QT_QPA_PLATFORM=xcb

cpu_ticks() { # utime + stime of a process, in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Starts the simulator with the options given (besides --listen) and sets SIM_PID and SIM_PORT.
SIM_PID=""
SIM_PORT=""
start_sim() {
    local out
    out="$(mktemp)"
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 "$@" >"$out" 2>/dev/null </dev/null &
    SIM_PID=$!
    PIDS+=("$SIM_PID")
    SIM_PORT=""
    for _ in $(seq 1 100); do
        SIM_PORT="$(head -n 1 "$out" | tr -d '\r\n')"
        [ -n "$SIM_PORT" ] && break
        sleep 0.1
    done
    rm -f "$out"
}

# The program on the simulator started last, beside an empty window and an empty window that reads
# what the simulator sends and does nothing with it (bench_bare_reader: the floor of reading), all
# three measured over SECONDS_PER_RUN after WARMUP seconds (default 3); sets APP_TICKS, BARE_TICKS
# and READER_TICKS, and ends them and the simulator.
APP_TICKS=0
BARE_TICKS=0
READER_TICKS=0
measure_beside_bare() {
    local app bare reader a0 b0 r0 a1 b1 r1
    "$BUILD/quarvel" "127.0.0.1:$SIM_PORT" auto >/dev/null 2>&1 &
    app=$!
    PIDS+=("$app")
    "$BUILD/bench/bench_bare_window" >/dev/null 2>&1 &
    bare=$!
    PIDS+=("$bare")
    "$BUILD/bench/bench_bare_reader" 127.0.0.1 "$SIM_PORT" >/dev/null 2>&1 &
    reader=$!
    PIDS+=("$reader")
    sleep "${WARMUP:-3}" # the windows up, the program connected and its grid built
    a0="$(cpu_ticks "$app")"
    b0="$(cpu_ticks "$bare")"
    r0="$(cpu_ticks "$reader")"
    sleep "$SECONDS_PER_RUN"
    a1="$(cpu_ticks "$app")"
    b1="$(cpu_ticks "$bare")"
    r1="$(cpu_ticks "$reader")"
    kill "$app" "$bare" "$reader" "$SIM_PID" 2>/dev/null || true
    wait "$app" "$bare" "$reader" "$SIM_PID" 2>/dev/null || true
    APP_TICKS=$((a1 - a0))
    BARE_TICKS=$((b1 - b0))
    READER_TICKS=$((r1 - r0))
}
