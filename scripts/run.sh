#!/usr/bin/env bash
# Placeholder until the window lands: sets up and builds everything.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
echo "run: the window is not built yet; it will start the bundled hub simulator and open Quarvel on it."
