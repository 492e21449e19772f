#!/usr/bin/env bash
# Takes the README's screenshots of both themes (docs/quarvel-dark.png, docs/quarvel-light.png):
# the real program on a virtual X server, connected to the bundled hub simulator, in an operator's
# state: routes changed by another client, an output locked by another client and one by this
# panel, an output on air, two routes staged in take mode, the history panel open and the pointer
# over a crosspoint.
#
#   bash scripts/screenshots.sh [THEME ...]     themes: dark light (default: both)
#
# The program's settings go to a scratch folder: the operator's own are not touched. The clicks
# are made at the places of the 12 x 12 matrix at 100 % zoom; a change of the window's layout
# needs the coordinates below to follow. The build folder is build/ ($QUARVEL_BUILD_DIR chooses
# another).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${QUARVEL_BUILD_DIR:-build}"
THEMES=("$@")
[ ${#THEMES[@]} -gt 0 ] || THEMES=(dark light)

bash scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quarvel quarvel-hubsim quarvel-cli -j "${QUARVEL_JOBS:-2}"

SCRATCH="$(mktemp -d)"
PIDS=()
cleanup() {
    local i
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
        if kill -0 "${PIDS[i]}" 2>/dev/null; then
            kill "${PIDS[i]}" 2>/dev/null || true
            wait "${PIDS[i]}" 2>/dev/null || true
        fi
    done
    exec 3>&- 2>/dev/null || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

DISPLAY_NUM=99
while [ -e "/tmp/.X${DISPLAY_NUM}-lock" ] || [ -e "/tmp/.X11-unix/X${DISPLAY_NUM}" ]; do
    DISPLAY_NUM=$((DISPLAY_NUM + 1))
done
Xvfb ":$DISPLAY_NUM" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
export DISPLAY=":$DISPLAY_NUM"
for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "screenshots: the virtual X server did not start" >&2; exit 1; }

# The centre of crosspoint (output column, input row), both counted from 1, on the screen.
CellX() { echo $((150 + ($1 - 1) * 19 + 9)); }
CellY() { echo $((265 + ($1 - 1) * 13 + 6)); }
HeadingY=200

for THEME in "${THEMES[@]}"; do
    case "$THEME" in dark | light) ;; *) echo "screenshots: unknown theme $THEME" >&2; exit 2 ;; esac
    SIM_OUT="$SCRATCH/sim-$THEME.out"
    "$BUILD/tools/hubsim/quarvel-hubsim" --listen 127.0.0.1:0 >"$SIM_OUT" &
    SIM_PID=$!
    PIDS+=($SIM_PID)
    PORT=""
    for _ in $(seq 1 100); do
        PORT="$(head -n 1 "$SIM_OUT" 2>/dev/null | tr -d '\r\n')"
        [ -n "$PORT" ] && break
        sleep 0.1
    done
    [ -n "$PORT" ] || { echo "screenshots: the hub simulator did not start" >&2; exit 1; }
    HUB="127.0.0.1:$PORT"

    # The theme, and Program Monitor (output 0 of the simulator's hub) on air.
    export XDG_CONFIG_HOME="$SCRATCH/config-$THEME"
    mkdir -p "$XDG_CONFIG_HOME/Quarvel"
    printf '[view]\ntheme=%s\n\n[protected]\n5D3A91C07E2B=0\n' "$THEME" >"$XDG_CONFIG_HOME/Quarvel/quarvel.ini"

    "$BUILD/quarvel" "$HUB" auto &
    APP_PID=$!
    PIDS+=($APP_PID)
    sleep 3
    kill -0 "$APP_PID" 2>/dev/null || { echo "screenshots: Quarvel ended early" >&2; exit 1; }
    WINDOW_ID="$(xwininfo -root -tree | awk '/"Quarvel": \("quarvel" "Quarvel"\)/ { print $1; exit }')"
    [ -n "$WINDOW_ID" ] || { echo "screenshots: no Quarvel window" >&2; exit 1; }

    # Another client: a few routes, and a lock on Transmission it holds while connected.
    "$BUILD/quarvel-cli" --hub "$HUB" route "Stream Encoder" Bars "Multiview 1" "Camera 3" \
        "Recorder 2" "Camera 1" "Floor Monitor" "Remote Feed" >/dev/null
    exec 3<>"/dev/tcp/127.0.0.1/$PORT"
    printf 'VIDEO OUTPUT LOCKS:\n9 O\n\n' >&3
    sleep 0.5

    # This panel: take mode with two staged routes, a lock on Confidence, the history panel.
    xdotool mousemove 500 300 click 1
    sleep 0.3
    xdotool key ctrl+t
    sleep 0.3
    for cell in "2 8" "8 10"; do
        set -- $cell
        xdotool mousemove "$(CellX "$1")" "$(CellY "$2")"
        sleep 0.2
        xdotool keydown shift click 1 keyup shift
        sleep 0.3
    done
    xdotool mousemove "$(CellX 9)" "$HeadingY" click 3
    sleep 0.6
    xdotool mousemove $(($(CellX 9) + 40)) $((HeadingY + 10)) click 1 # "Lock output"
    sleep 0.5
    xdotool key ctrl+h
    sleep 0.8
    xdotool mousemove "$(CellX 6)" "$(CellY 4)"
    sleep 0.8

    import -window "$WINDOW_ID" "docs/quarvel-$THEME.png"
    echo "screenshots: docs/quarvel-$THEME.png"

    exec 3>&-
    kill "$APP_PID" "$SIM_PID" 2>/dev/null || true
    wait "$APP_PID" "$SIM_PID" 2>/dev/null || true
done
