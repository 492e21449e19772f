#!/usr/bin/env bash
# Writes src/ui/hot-path.symbols: the functions of the window that run for (nearly) every message
# the hub sends. The linker lays them out side by side (CMakeLists.txt), so that the program, woken
# with cold caches every 10 ms, touches a few pages of its own code per message instead of dozens.
#
# The program runs under callgrind on a 288 x 288 simulator, first with 100 and then with 1000 route
# changes a second; after the grid is built, 10 s of each are counted. A function is listed when one
# of its instructions ran at least 400 times in either run (100 changes a second send about 1000
# messages in 10 s). Run it again after large changes to the path from the socket to the screen;
# tests/hot_path_layout.sh fails when most of the list no longer names functions of the program.
#
#   bash bench/hot_path_symbols.sh [BUILD-DIR]     (default: build; needs valgrind)
#
# Prints the number of functions listed.
set -euo pipefail
source "$(dirname "$0")/window_bench_common.sh" 210 "${1:-}" 10
OUT="$ROOT/src/ui/hot-path.symbols"
WORK="$(mktemp -d)"
trap 'cleanup; rm -rf "$WORK"' EXIT

profile() { # churn per second, output file
    start_sim --inputs 288 --outputs 288 --churn "$1"
    valgrind --tool=callgrind --dump-instr=yes --demangle=no --instr-atstart=no \
        --callgrind-out-file="$2" "$BUILD/quarvel" "127.0.0.1:$SIM_PORT" auto >/dev/null 2>&1 &
    local app=$!
    PIDS+=("$app")
    sleep 20 # the window up under valgrind, connected, its grid built
    callgrind_control -i on "$app" >/dev/null 2>&1
    sleep 2
    callgrind_control -z "$app" >/dev/null 2>&1
    sleep "$SECONDS_PER_RUN"
    callgrind_control -d "$app" >/dev/null 2>&1
    sleep 1
    kill "$app" "$SIM_PID" 2>/dev/null || true
    wait "$app" "$SIM_PID" 2>/dev/null || true
}

profile 100 "$WORK/churn100.out"
profile 1000 "$WORK/churn1000.out"

# Callgrind's format: "ob=" and "fn=" name the object and function of the cost lines that follow
# ("(id) name" the first time, "(id)" after); a cost line is positions (instruction, line) and the
# count; the line after "calls=" is a call's cost, not the caller's own.
{
    cat <<'EOF'
# The window's functions that run for (nearly) every message from the hub, one mangled name a line,
# laid out side by side by the linker (CMakeLists.txt). Written by bench/hot_path_symbols.sh.
EOF
    cat "$WORK/churn100.out.1" "$WORK/churn1000.out.1" | awk -v min=400 '
        function named(line, table,    id, rest) {
            match(line, /\([0-9]+\)/)
            id = substr(line, RSTART, RLENGTH)
            rest = substr(line, RSTART + RLENGTH + 1)
            if (rest != "") table[id] = rest
            return table[id]
        }
        /^ob=/ { object = named($0, objects); next }
        /^c?ob=/ { named($0, objects); next }
        /^fn=/ { fn = named($0, fns); next }
        /^cfn=/ { named($0, fns); next }
        /^calls=/ { skip = 1; next }
        /^[0-9+*-]/ {
            if (skip) { skip = 0; next }
            name = fn; sub(/\047[0-9]+$/, "", name) # a copy of a recursive call
            if (NF >= 3 && $NF + 0 >= min && object ~ /\/quarvel$/ && fn !~ /\.cold$/ && fn ~ /^_Z/) hot[name] = 1
            next
        }
        END { for (f in hot) print f }' | LC_ALL=C sort
} >"$OUT.new"
mv "$OUT.new" "$OUT"
echo "hot_path_symbols: $(grep -vc '^#' "$OUT") functions"
