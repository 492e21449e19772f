# Sourced by the window CPU benchmarks: the build folder and seconds from the command line, a
# virtual X server on the first free display from $1 on, the processes to end on exit, and the CPU
# time of a process.
#
#   source bench/window_bench_common.sh FIRST-DISPLAY [BUILD-DIR] [SECONDS]
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FIRST_DISPLAY="$1"
BUILD="${2:-$ROOT/build}"
SECONDS_PER_RUN="${3:-30}"
CLK_TCK="$(getconf CLK_TCK)"

PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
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
