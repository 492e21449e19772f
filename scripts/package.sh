#!/usr/bin/env bash
# Builds the Debian package (build/quarvel_VERSION_ARCH.deb) and checks it:
# its contents (the programs, the desktop entry, the icons, the metadata, the
# server's example configuration, and no tests or benchmarks), the desktop entry
# and the AppStream metadata as installed, the unpacked programs answer
# --version / --help, and the example configuration passes quarvel-server --check.
# Exits non-zero on any failure.
#
# It reuses the normal build folder build/ ($QUARVEL_BUILD_DIR chooses another)
# and builds only the installed programs, so after scripts/test.sh's build it
# costs a few seconds.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${QUARVEL_BUILD_DIR:-build}"

bash scripts/setup.sh

fail() {
    echo "package: $*" >&2
    exit 1
}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quarvel quarvel-cli quarvel-server quarvel-hubsim -j "${QUARVEL_JOBS:-2}"

rm -f "$BUILD"/quarvel_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
DEBS=("$BUILD"/quarvel_*_"$(dpkg --print-architecture)".deb)
[ ${#DEBS[@]} -eq 1 ] && [ -f "${DEBS[0]}" ] || fail "cpack made no quarvel_VERSION_ARCH.deb in $BUILD"
DEB="${DEBS[0]}"
VERSION="$(dpkg-deb -f "$DEB" Version)"
[ "$(basename "$DEB")" = "quarvel_${VERSION}_$(dpkg --print-architecture).deb" ] || fail "unexpected name $DEB"
echo "package: $DEB"

# Contents.
CONTENTS="$(dpkg-deb -c "$DEB" | awk '{ print $NF }' | sed 's|^\./|/|')"
EXPECTED=(
    /usr/bin/quarvel
    /usr/bin/quarvel-cli
    /usr/bin/quarvel-server
    /usr/share/doc/quarvel/examples/quarvel-server.ini
    /usr/bin/quarvel-hubsim
    /usr/share/applications/quarvel.desktop
    /usr/share/metainfo/io.github.quarvel.Quarvel.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/quarvel.svg
    /usr/share/doc/quarvel/copyright
)
for size in 16 22 24 32 48 64 128 256; do
    EXPECTED+=("/usr/share/icons/hicolor/${size}x${size}/apps/quarvel.png")
done
for path in "${EXPECTED[@]}"; do
    grep -qxF "$path" <<<"$CONTENTS" || fail "$path is missing from the package"
done
if grep -E '/(tst_|bench_)[^/]*$|/tests?/|/bench/' <<<"$CONTENTS"; then
    fail "tests or benchmarks are in the package"
fi
for field in Section Maintainer Homepage Description Depends; do
    [ -n "$(dpkg-deb -f "$DEB" "$field")" ] || fail "the control file has no $field"
done

# The unpacked package: metadata, icons and programs as installed.
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
dpkg-deb -x "$DEB" "$SCRATCH"
desktop-file-validate "$SCRATCH/usr/share/applications/quarvel.desktop" || fail "desktop entry not valid"
appstreamcli validate --no-net "$SCRATCH/usr/share/metainfo/io.github.quarvel.Quarvel.metainfo.xml" \
    || fail "AppStream metadata not valid"
appstreamcli validate-tree --no-net "$SCRATCH" || fail "AppStream check of the installed tree failed"
for size in 16 22 24 32 48 64 128 256; do
    png="$SCRATCH/usr/share/icons/hicolor/${size}x${size}/apps/quarvel.png"
    KIND="$(file -b "$png")"
    [[ "$KIND" == "PNG image data, $size x $size,"* ]] || fail "$png is not a $size x $size PNG: $KIND"
done

export QT_QPA_PLATFORM=offscreen
BIN="$SCRATCH/usr/bin"
GOT="$("$BIN/quarvel" --version 2>/dev/null)" || fail "quarvel --version failed"
[ "$GOT" = "Quarvel $VERSION" ] || fail "quarvel --version says '$GOT', the package is $VERSION"
HUBSIM_HELP="$("$BIN/quarvel-hubsim" --help 2>/dev/null)" || fail "quarvel-hubsim --help failed"
grep -q -- '--listen' <<<"$HUBSIM_HELP" || fail "quarvel-hubsim --help does not list its options"
GOT="$("$BIN/quarvel-cli" --version 2>/dev/null)" || fail "quarvel-cli --version failed"
[ "$GOT" = "quarvel-cli $VERSION" ] || fail "quarvel-cli --version says '$GOT', the package is $VERSION"

GOT="$("$BIN/quarvel-server" --version 2>/dev/null)" || fail "quarvel-server --version failed"
[ "$GOT" = "quarvel-server $VERSION" ] || fail "quarvel-server --version says '$GOT', the package is $VERSION"
"$BIN/quarvel-server" --help 2>/dev/null | grep -q -- '--add-user' || fail "quarvel-server --help does not list its options"
"$BIN/quarvel-server" --config "$SCRATCH/usr/share/doc/quarvel/examples/quarvel-server.ini" --check >/dev/null ||
    fail "the example configuration does not pass quarvel-server --check"

echo "package: $(basename "$DEB") checked"
