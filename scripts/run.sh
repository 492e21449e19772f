#!/usr/bin/env bash
# Builds Quarvel and runs it.
#
#   bash scripts/run.sh                  the bundled hub simulator (12 x 12, on a free
#                                        port of 127.0.0.1) and Quarvel connected to it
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

SIM_PID=""
APP_PID=""
XVFB_PID=""
SIM_OUT=""
cleanup() {
    for pid in "$APP_PID" "$SIM_PID" "$XVFB_PID"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    if [ -n "$SIM_OUT" ]; then rm -f "$SIM_OUT"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $# -ge 1 ]; then
    HUB="$1"
else
    SIM_OUT="$(mktemp)"
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 >"$SIM_OUT" &
    SIM_PID=$!
    PORT=""
    for _ in $(seq 1 100); do
        PORT="$(head -n 1 "$SIM_OUT" 2>/dev/null | tr -d '\r\n')"
        [ -n "$PORT" ] && break
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$PORT" ]; then
        echo "run: the hub simulator did not start" >&2
        exit 1
    fi
    HUB="127.0.0.1:$PORT"
    echo "run: hub simulator listening on $HUB"
fi

if [ -n "${DISPLAY:-}" ]; then
    echo "run: starting Quarvel on $HUB"
    "$BUILD/quarvel" "$HUB" auto &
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

echo "run: no display; running Quarvel on $HUB under a virtual X server ($DISPLAY)"
"$BUILD/quarvel" "$HUB" auto &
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
