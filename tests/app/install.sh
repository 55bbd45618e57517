#!/usr/bin/env bash
# The game installs with its assets beside it, a link in bin/ and a desktop entry that hands the
# game's links (tambola://join/CODE) to it. BUILD is the build folder.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
# DESTDIR: a package's staging folder, so nothing is registered with this machine's desktop.
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr
test -x "$root/lib/tambola/tambola"
test -f "$root/lib/tambola/assets/layouts/home.json"
test "$(readlink "$root/bin/tambola")" = ../lib/tambola/tambola
entry=$root/share/applications/tambola.desktop
grep -qx 'Exec=tambola %u' "$entry"
grep -qx 'MimeType=x-scheme-handler/tambola;' "$entry"
test -f "$root/share/icons/hicolor/scalable/apps/tambola.svg"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
# The installed program answers, through its link.
"$root/bin/tambola" --help | grep -q 'tambola://join/CODE'
