#!/usr/bin/env bash
# Installs the Debian packages Quarvel needs to build, test and run.
# Idempotent: packages already present are not touched, and apt is only
# asked when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    # the test builds link with lld (scripts/test.sh)
    lld
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    # quarvel-server: HTTP, WebSockets, Argon2id hashing; openssl makes the tests' TLS certificate
    qt6-httpserver-dev qt6-websockets-dev libsodium-dev openssl
    fonts-dejavu-core fonts-liberation2
    xvfb xauth imagemagick x11-utils
    # the README's screenshots (scripts/screenshots.sh)
    xdotool
    # the Debian package and its checks (scripts/package.sh), and the icon renderer
    # (packaging/render-icons.sh)
    dpkg-dev file desktop-file-utils appstream librsvg2-bin
    # the fuzz targets (scripts/fuzz.sh): clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-dev
    # the web panel's browser tests and bench (tests/browser/run.sh): headless chromium driven
    # from node
    chromium nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# npm comes with some builds of nodejs and as a package of its own with Debian's.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
