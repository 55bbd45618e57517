#!/usr/bin/env bash
# Splits the desktop build's assets folder ASSETS into OUT/first (what web/first-assets.txt names
# and the splash's pictures: packed for before main()) and OUT/later (the rest: fetched after the
# first frame). Hard links where it can, so a second run costs nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
assets=$(realpath "$1") out=$2
rm -rf "$out/first" "$out/later"
mkdir -p "$out/first" "$out/later"
mapfile -t patterns < <(grep -v '^\s*\(#\|$\)' web/first-assets.txt)
# The splash's pictures: the lines of the index whose last field is 1.
[ -f "$assets/prerendered/index.txt" ] &&
  mapfile -t -O "${#patterns[@]}" patterns < <(awk '$5 == 1 { print $4 }' "$assets/prerendered/index.txt")
(cd "$assets" && find . -type f ! -name .made ! -path './CMakeFiles/*' ! -name '*.cmake' \
  \( -path './art/*' -o -path './fonts/*' -o -path './layouts/*' -o -path './prerendered/*' \
     -o -path './sounds/*' -o -path './text/*' \) -printf '%P\n') | sort | while read -r f; do
  part=later
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # a pattern, matched as one
    if [[ $f == $p ]]; then part=first; break; fi
  done
  mkdir -p "$out/$part/$(dirname "$f")"
  ln "$assets/$f" "$out/$part/$f" 2>/dev/null || cp "$assets/$f" "$out/$part/$f"
done
