#!/usr/bin/env bash
# Runs the web panel's tests (model.test.mjs in node, panel.test.mjs in the browser) or, with --bench, its bench
# (bench/web_panel_bench.mjs): installs puppeteer-core from the committed lock file into
# BUILD/browser-node (npm ci, again only when the lock file changes), then runs node against
# Debian's chromium. No browser is downloaded.
#   tests/browser/run.sh BUILD-DIR [--bench [SIZE CHURN]]
# BUILD-DIR holds quarvel-server, quarvel-cli and the simulator (tools/hubsim beneath it).
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:?usage: run.sh BUILD-DIR [--bench]}" && pwd)"
shift

command -v node >/dev/null || { echo "browser tests: node is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
CHROMIUM="${QUARVEL_CHROMIUM:-/usr/bin/chromium}"
[ -x "$CHROMIUM" ] || { echo "browser tests: $CHROMIUM is missing (bash scripts/setup.sh installs chromium)" >&2; exit 1; }

MODULES="$BUILD/browser-node"
mkdir -p "$MODULES"
if ! cmp -s "$HERE/package-lock.json" "$MODULES/package-lock.json" || [ ! -d "$MODULES/node_modules/puppeteer-core" ]; then
    cp "$HERE/package.json" "$HERE/package-lock.json" "$MODULES/"
    (cd "$MODULES" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

export QUARVEL_BROWSER_MODULES="$MODULES"
export QUARVEL_SERVER="${QUARVEL_SERVER:-$BUILD/quarvel-server}"
export QUARVEL_HUBSIM="${QUARVEL_HUBSIM:-$BUILD/tools/hubsim/quarvel-hubsim}"
export QUARVEL_CLI="${QUARVEL_CLI:-$BUILD/quarvel-cli}"
export QUARVEL_CHROMIUM="$CHROMIUM"
for program in "$QUARVEL_SERVER" "$QUARVEL_HUBSIM" "$QUARVEL_CLI"; do
    [ -x "$program" ] || { echo "browser tests: $program is not built" >&2; exit 1; }
done

if [ "${1:-}" = "--bench" ]; then
    shift
    exec node "$ROOT/bench/web_panel_bench.mjs" "$@"
fi
export QUARVEL_SCREENSHOTS="${QUARVEL_SCREENSHOTS:-$BUILD/browser-screenshots}"
rm -rf "$QUARVEL_SCREENSHOTS"
echo "browser tests: screenshots in $QUARVEL_SCREENSHOTS"
exec node --test "$HERE/model.test.mjs" "$HERE/panel.test.mjs"
