#!/usr/bin/env bash
# Renders the application icon (src/ui/pictures/quarvel.svg) to the PNG sizes
# of the hicolor theme, into packaging/icons/SIZE/quarvel.png. Run it after a
# change to the SVG and commit the PNGs; the build does not render them.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "packaging/icons/$size"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "packaging/icons/$size/quarvel.png" src/ui/pictures/quarvel.svg
done
echo "render-icons: packaging/icons/*/quarvel.png rendered"
