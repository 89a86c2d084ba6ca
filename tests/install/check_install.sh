#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the
# program, its desktop entry pointing at it and at an installed icon, and metainfo that
# appstreamcli accepts.
set -euo pipefail
BUILD_DIR=$1
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD_DIR" --prefix "$PREFIX" > /dev/null

APP_ID=app.orvella.OrvellaMusicLibrary
DESKTOP="$PREFIX/share/applications/$APP_ID.desktop"
METAINFO="$PREFIX/share/metainfo/$APP_ID.metainfo.xml"
fail() { echo "install check: $*" >&2; exit 1; }

[ -x "$PREFIX/bin/orvella-music-library" ] || fail "no executable installed"
[ -f "$DESKTOP" ] || fail "no desktop entry installed"
[ -f "$PREFIX/share/doc/orvella-music-library/LICENSE" ] || fail "no licence installed"
exec_name=$(sed -n 's/^Exec=//p' "$DESKTOP")
[ -x "$PREFIX/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', which is not installed"
icon=$(sed -n 's/^Icon=//p' "$DESKTOP")
for size in 16 32 48 64; do
  [ -f "$PREFIX/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}px icon '$icon'"
done
grep -q "<release version=\"$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")\"" "$METAINFO" \
  || fail "the metainfo does not name the project's version"
appstreamcli validate --no-net "$METAINFO"
