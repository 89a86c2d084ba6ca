#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop needs from it: the
# program, a valid desktop entry pointing at it and at an installed icon, that registers the
# player for the audio types it reads, and metainfo that appstreamcli accepts.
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
desktop-file-validate "$DESKTOP" || fail "the desktop entry does not validate"
# The entry itself, TryExec and every action start the installed program.
for key in Exec TryExec; do
  sed -n "s/^$key=//p" "$DESKTOP" | while read -r program _; do
    [ -x "$PREFIX/bin/$program" ] || fail "$key starts '$program', which is not installed"
  done
done
grep -q '^Exec=orvella-music-library %U$' "$DESKTOP" \
  || fail "the desktop entry does not take the files and URIs it is opened with"
# Registered as a handler: the MIME cache built from the installed entries names it for FLAC.
update-desktop-database "$PREFIX/share/applications"
grep -q "^audio/flac=.*$APP_ID.desktop" "$PREFIX/share/applications/mimeinfo.cache" \
  || fail "audio/flac is not in the MIME cache"
icon=$(sed -n 's/^Icon=//p' "$DESKTOP")
for size in 16 32 48 64; do
  [ -f "$PREFIX/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}px icon '$icon'"
done
grep -q "<release version=\"$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")\"" "$METAINFO" \
  || fail "the metainfo does not name the project's version"
appstreamcli validate --no-net "$METAINFO"
