#!/usr/bin/env bash
# Soak: an operator's day in minutes. The program under test runs against the bundled simulator on
# a 288 x 288 hub that changes 200 routes a second; another client locks an output and renames
# ports every second (quarvel-cli lock, whose lock the hub releases when it goes, and load-labels);
# the simulator is stopped and started again on the same port every minute, so the program loses
# its link and reconnects. Resident memory and CPU of the program are sampled every 10 s.
#
#   bash bench/soak.sh [window|cli] [MINUTES] [BUILD-DIR]      (defaults: window, 10, build)
#
# window: the program itself (QT_QPA_PLATFORM=offscreen), connected at start ("auto").
# cli:    quarvel-cli watch, its output counted and dropped.
# Prints one "sample:" line per sample, then "name: value unit" lines: first, last and peak
# resident memory and CPU, the mean of each half and the growth from the first half to the second
# (of the samples after QUARVEL_SOAK_SETTLE_S seconds, default 0).
# Exits non-zero when the program under test dies before the end.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MODE="${1:-window}"
MINUTES="${2:-10}"
BUILD="${3:-$ROOT/build}"
SAMPLE_S=10
RESTART_S="${QUARVEL_SOAK_RESTART_S:-60}" # tests of this script shorten it
# The halves compared leave out the samples of the first SETTLE_S seconds. The window keeps the
# latest 100,000 changes in its history, which at this churn fills in about 8 minutes and is then
# held at that size: QUARVEL_SOAK_SETTLE_S=600 compares what comes after it.
SETTLE_S="${QUARVEL_SOAK_SETTLE_S:-0}"
CHURN=200
CLK_TCK="$(getconf CLK_TCK)"
case "$MODE" in window | cli) ;; *) echo "soak: mode is window or cli (got \"$MODE\")" >&2; exit 2 ;; esac

SIM="$BUILD/tools/hubsim/quarvel-hubsim"
CLI="$BUILD/quarvel-cli"
for f in "$SIM" "$CLI" "$BUILD/quarvel"; do
    [ -x "$f" ] || { echo "soak: $f not built (cmake --build $BUILD)" >&2; exit 2; }
done

WORK="$(mktemp -d)"
SIM_PID="" APP_PID="" DRIVER_PID=""
cleanup() {
    for pid in $DRIVER_PID $APP_PID $SIM_PID; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

now() { awk '{ print $1 }' /proc/uptime; } # seconds, monotonic
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start_sim() { # on $1 (0 = a free port); sets SIM_PID and PORT
    # The port may be briefly taken (a client's own connection attempt can hold it): a few tries.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        "$SIM" --listen "127.0.0.1:$1" --inputs 288 --outputs 288 --churn "$CHURN" >"$WORK/sim.out" \
            2>"$WORK/sim.err" &
        SIM_PID=$!
        for _ in $(seq 1 100); do
            [ -s "$WORK/sim.out" ] && break
            kill -0 "$SIM_PID" 2>/dev/null || break
            sleep 0.05
        done
        PORT="$(head -1 "$WORK/sim.out" | tr -dc 0-9)"
        [ -n "$PORT" ] && return 0
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        sleep 1
    done
    echo "soak: the simulator did not start: $(tail -1 "$WORK/sim.err")" >&2
    exit 1
}

start_sim 0
HUB="127.0.0.1:$PORT"

if [ "$MODE" = window ]; then
    QT_QPA_PLATFORM=offscreen "$BUILD/quarvel" "$HUB" auto >"$WORK/app.out" 2>"$WORK/app.err" &
else
    "$CLI" --hub "$HUB" watch >"$WORK/app.out" 2>"$WORK/app.err" &
fi
APP_PID=$!

# Another client: a lock (released when the tool goes) and two new labels, every second.
(
    n=0
    while true; do
        n=$((n + 1))
        out=$((n % 288 + 1))
        "$CLI" --hub "$HUB" --timeout 2 lock "$out" >/dev/null 2>&1 || true
        printf 'OUTPUT LABELS:\r\n%d Soak out %d\r\n\r\nINPUT LABELS:\r\n%d Soak in %d\r\n\r\n' \
            $((n % 288)) "$n" $(((n * 7) % 288)) "$n" >"$WORK/labels.vhlabels"
        "$CLI" --hub "$HUB" --timeout 2 load-labels "$WORK/labels.vhlabels" >/dev/null 2>&1 || true
        sleep 1
    done
) &
DRIVER_PID=$!

samples=() rss=() cpu=()
t0="$(now)"
last_t="$t0" last_ticks="$(cpu_ticks "$APP_PID")" last_restart="$t0" restarts=0
end=$(awk -v a="$t0" -v m="$MINUTES" 'BEGIN { print a + m * 60 }')
while awk -v t="$(now)" -v e="$end" 'BEGIN { exit !(t < e) }'; do
    sleep "$SAMPLE_S"
    if ! kill -0 "$APP_PID" 2>/dev/null; then
        status=0
        wait "$APP_PID" || status=$?
        echo "soak: the program under test ended early (exit status $status); its standard error:" >&2
        tail -20 "$WORK/app.err" >&2
        exit 1
    fi
    t="$(now)" ticks="$(cpu_ticks "$APP_PID")" r="$(rss_kb "$APP_PID")"
    c=$(awk -v d="$((ticks - last_ticks))" -v hz="$CLK_TCK" -v s="$(awk -v a="$t" -v b="$last_t" 'BEGIN { print a - b }')" \
        'BEGIN { printf "%.1f", 100 * d / hz / s }')
    last_t="$t" last_ticks="$ticks"
    since="$(awk -v a="$t" -v b="$t0" 'BEGIN { printf "%.0f", a - b }')"
    rss+=("$since $r") cpu+=("$since $c")
    printf 'sample: t=%ss rss=%d kB cpu=%s %%\n' "$since" "$r" "$c"
    if awk -v t="$t" -v l="$last_restart" -v p="$RESTART_S" 'BEGIN { exit !(t - l >= p) }'; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        start_sim "$PORT"
        last_restart="$t" restarts=$((restarts + 1))
    fi
done

printf '%s\n' "${rss[@]}" >"$WORK/rss"
printf '%s\n' "${cpu[@]}" >"$WORK/cpu"
summary() { # name unit file (lines "seconds value")
    awk -v name="$1" -v unit="$2" -v settle="$SETTLE_S" '
        { v[NR] = $2; if (NR == 1 || $2 > peak) peak = $2; if ($1 >= settle) kept[++n] = $2 }
        END {
            if (n < 2) { printf "soak: fewer than two samples after %s s to compare\n", settle; exit }
            h = int(n / 2)
            for (i = 1; i <= h; i++) a += kept[i]
            for (i = h + 1; i <= n; i++) b += kept[i]
            a /= h; b /= (n - h)
            printf "soak_%s_first: %s %s\nsoak_%s_last: %s %s\nsoak_%s_peak: %s %s\n", name, v[1], unit, name, v[NR], unit, name, peak, unit
            printf "soak_%s_first_half_mean: %.1f %s\nsoak_%s_second_half_mean: %.1f %s\n", name, a, unit, name, b, unit
            printf "soak_%s_growth: %.1f %s\nsoak_%s_growth_percent: %.2f %%\n", name, b - a, unit, name, a ? 100 * (b - a) / a : 0
        }' "$3"
}
echo "soak_mode: $MODE"
echo "soak_minutes: $MINUTES min"
echo "soak_samples: ${#rss[@]} samples"
echo "soak_hub_restarts: $restarts restarts"
echo "soak_halves_after: $SETTLE_S s"
summary rss kB "$WORK/rss"
summary cpu % "$WORK/cpu"
if [ "$MODE" = cli ]; then
    echo "soak_watch_lines: $(wc -l <"$WORK/app.out") lines"
    awk -F'\t' '{ n[$2]++ } END { for (k in n) printf "soak_watch_%s: %d lines\n", k, n[k] }' "$WORK/app.out" | sort
    echo "soak_watch_link_messages: $(wc -l <"$WORK/app.err") lines"
fi
