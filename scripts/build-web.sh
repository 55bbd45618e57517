#!/usr/bin/env bash
# Builds the game as a web page into OUT_DIR (default build/web): index.html, tambola.js,
# tambola.wasm, the packed assets in two parts (tambola-first.data before main(), tambola-later.data
# after the first frame, each with its loader), the service worker, the manifest and icons.
# Installs what it needs from Debian, builds the libraries from Debian's source packages into a
# cache (scripts/web/libs.sh), and takes the assets from the desktop build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build/web}")
bash scripts/web/deps.sh
# Emscripten's JavaScript tools find their modules in Debian's folder, whatever node is on PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
prefix=$(bash scripts/web/libs.sh | tail -1)
export EM_NODE_JS=${TAMBOLA_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tambola-web}/bin/node

# The assets as the desktop build makes them (layouts, art, its prerendered sizes, sounds).
if [ ! -f build/CMakeCache.txt ]; then bash scripts/build.sh; fi
cmake --build --preset default --target tambola_assets tambola_sounds tambola_prerendered_art >/dev/null

build=build/web-build
emcmake cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAMBOLA_WEB_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))"
bash scripts/web/assets.sh "$root/build/assets" "$build/assets"
bash scripts/web/page.sh "$build" "$out"
echo "build-web: the page is in $out"
