#!/usr/bin/env bash
# The web panel's figures, measured in headless chromium (see web_panel_bench.mjs):
#   bash bench/web_panel_bench.sh [BUILD-DIR [SIZE CHURN]]     (default: build 288 100)
# quarvel-server and the simulator must be built in BUILD-DIR.
set -euo pipefail
exec bash "$(dirname "$0")/../tests/browser/run.sh" "${1:-build}" --bench "${@:2}"
