#!/usr/bin/env bash
# Sets up, builds and runs every test: the desktop's, then the web page's in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
ctest --preset default "$@"
bash scripts/web/test.sh
