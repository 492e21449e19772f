#!/usr/bin/env bash
# Builds Quarvel and runs it.
#
#   bash scripts/run.sh                  two bundled hub simulators (12 x 12 "Studio A" and
#                                        40 x 40 "Studio B", on free ports of 127.0.0.1)
#                                        and Quarvel with both in its hub bar
#   bash scripts/run.sh ADDRESS[:PORT]   Quarvel connected to that hub
#
# Without a display ($DISPLAY empty) it runs on a virtual X server, saves a
# screenshot of the window (quarvel-screenshot.png, or $QUARVEL_SCREENSHOT)
# and exits after a few seconds ($QUARVEL_SHOT_DELAY, default 4).
# The build folder is build/ ($QUARVEL_BUILD_DIR chooses another).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${QUARVEL_BUILD_DIR:-build}"

bash scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quarvel quarvel-hubsim -j "${QUARVEL_JOBS:-2}"

SIM_PIDS=()
APP_PID=""
XVFB_PID=""
SIM_OUTS=()
cleanup() {
    for pid in "$APP_PID" "${SIM_PIDS[@]}" "$XVFB_PID"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    for f in "${SIM_OUTS[@]}"; do rm -f "$f"; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a simulator on a free port with the options given; sets SIM_PORT to its port.
start_sim() {
    local out
    out="$(mktemp)"
    SIM_OUTS+=("$out")
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 "$@" >"$out" </dev/null &
    local pid=$!
    SIM_PIDS+=("$pid")
    local port=""
    for _ in $(seq 1 100); do
        port="$(head -n 1 "$out" 2>/dev/null | tr -d '\r\n')"
        [ -n "$port" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "run: the hub simulator did not start" >&2
        exit 1
    fi
    SIM_PORT="$port"
}

if [ $# -ge 1 ]; then
    ARGS=("$1" auto)
    WHAT="$1"
else
    start_sim --inputs 12 --outputs 12 --id 5A17C0DE0001 --name "Studio A"
    PORT_A="$SIM_PORT"
    start_sim --inputs 40 --outputs 40 --id 5A17C0DE0002 --name "Studio B"
    PORT_B="$SIM_PORT"
    ARGS=(--hub "Studio A=127.0.0.1:$PORT_A" --hub "Studio B=127.0.0.1:$PORT_B")
    WHAT="Studio A (127.0.0.1:$PORT_A) and Studio B (127.0.0.1:$PORT_B)"
    echo "run: hub simulators listening: $WHAT"
fi

if [ -n "${DISPLAY:-}" ]; then
    echo "run: starting Quarvel on $WHAT"
    "$BUILD/quarvel" "${ARGS[@]}" &
    APP_PID=$!
    wait "$APP_PID" || true
    exit 0
fi

# No display: a virtual X server on the first free display number.
DISPLAY_NUM=99
while [ -e "/tmp/.X${DISPLAY_NUM}-lock" ] || [ -e "/tmp/.X11-unix/X${DISPLAY_NUM}" ]; do
    DISPLAY_NUM=$((DISPLAY_NUM + 1))
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
if ! xdpyinfo >/dev/null 2>&1; then
    echo "run: the virtual X server did not start" >&2
    exit 1
fi

echo "run: no display; running Quarvel on $WHAT under a virtual X server ($DISPLAY)"
"$BUILD/quarvel" "${ARGS[@]}" &
APP_PID=$!
sleep "${QUARVEL_SHOT_DELAY:-4}"
if ! kill -0 "$APP_PID" 2>/dev/null; then
    echo "run: Quarvel ended early" >&2
    exit 1
fi

SHOT="${QUARVEL_SCREENSHOT:-$ROOT/quarvel-screenshot.png}"
WINDOW_ID="$(xwininfo -root -tree | awk '/"Quarvel": \("quarvel" "Quarvel"\)/ { print $1; exit }')"
if [ -n "$WINDOW_ID" ]; then
    import -window "$WINDOW_ID" "$SHOT"
else
    import -window root "$SHOT"
fi
echo "run: screenshot of the window saved to $SHOT"
