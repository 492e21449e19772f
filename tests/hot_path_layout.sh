#!/usr/bin/env bash
# The window's hot path is laid out side by side: the functions src/ui/hot-path.symbols lists are
# (nearly) all in the program, and they lie within a span hardly larger than their own size.
#
#   bash tests/hot_path_layout.sh PROGRAM SYMBOL-LIST
set -euo pipefail
program="$1"
list="$2"
nm -S --defined-only "$program" | awk -v list="$list" '
    function hex(s,    i, v) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
        return v
    }
    BEGIN {
        while ((getline line < list) > 0)
            if (line !~ /^#/ && line != "") { wanted[line] = 1; listed++ }
    }
    NF == 4 && ($4 in wanted) && !($4 in seen) {
        seen[$4] = 1
        start = hex($1); size = hex($2)
        if (found == 0 || start < first) first = start
        if (found == 0 || start + size > end) end = start + size
        total += size; found++
    }
    END {
        printf "hot path: %d of %d listed functions in the program, %.1f KB in a span of %.1f KB\n",
            found, listed, total / 1024, (end - first) / 1024
        if (listed == 0 || found * 10 < listed * 8) {
            print "the list no longer names the program'"'"'s functions: run bench/hot_path_symbols.sh"
            exit 1
        }
        if (end - first > total + 16384) { print "the listed functions are not laid out side by side"; exit 1 }
    }'
