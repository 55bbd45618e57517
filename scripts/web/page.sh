#!/usr/bin/env bash
# Lays the page out in OUT_DIR from the web build folder BUILD: the game's files, its assets in
# two packages (BUILD/assets/first and BUILD/assets/later, split by scripts/web/assets.sh), the
# page around it, its icons (from the game's art) and the service worker with this build's file
# list.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1 out=$2
mkdir -p "$out"
cp "$build"/tambola.js "$build"/tambola.wasm "$out"/
cp web/index.html web/page.js web/manifest.webmanifest "$out"/
rm -f "$out/tambola.data"  # the one package of older builds

# Each package is its data and the loader that fetches it and fills the page's /assets with it:
# the first runs before main(), the page asks for the later one after its first frame.
packager=$(dirname "$(readlink -f "$(command -v emcc)")")/tools/file_packager.py
for part in first later; do
  from=$(realpath "$build/assets/$part")
  (cd "$out" && python3 "$packager" "tambola-$part.data" --preload "$from@/assets" \
     --js-output="tambola-$part.js" --no-node 2>&1 >/dev/null | { grep -v '^Remember to build' >&2 || true; })
done

# The icons: the game's own ball on its colours, drawn by the browser at each size.
for size in 192 512; do
  if [ ! -f "$out/icon-$size.png" ] || [ assets/art/balls/ball_1.svg -nt "$out/icon-$size.png" ]; then
    html=$(mktemp --suffix .html)
    cat >"$html" <<HTML
<html><body style="margin:0;background:#1b0d3a;display:flex;align-items:center;justify-content:center;height:100vh">
<img src="file://$(pwd)/assets/art/balls/ball_1.svg" style="width:78%;height:78%"></body></html>
HTML
    bash scripts/web/chromium.sh --hide-scrollbars --window-size=$size,$size \
      --screenshot="$out/icon-$size.png" "file://$html" >/dev/null 2>&1 || true
    rm -f "$html"
  fi
done

files=(./ index.html page.js manifest.webmanifest tambola.js tambola.wasm tambola-first.js tambola-first.data
       tambola-later.js tambola-later.data icon-192.png icon-512.png)
version=$(cd "$out" && cat tambola.js tambola.wasm tambola-first.js tambola-first.data tambola-later.js \
  tambola-later.data index.html page.js | sha256sum | cut -c1-16)
list=$(printf '"%s",' "${files[@]}")
sed -e "s/@VERSION@/$version/" -e "s|@FILES@|${list%,}|" web/sw.js >"$out/sw.js"
