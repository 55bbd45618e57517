#!/usr/bin/env bash
# Sets up, builds and runs every test: the desktop's, the web page's in a browser, then the desktop's
# again under the address and undefined-behaviour sanitizers (TAMBOLA_NO_SANITIZERS=1 leaves that
# last run out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
ctest --preset default "$@"
bash scripts/web/test.sh
if [ "${TAMBOLA_NO_SANITIZERS:-0}" != 1 ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)"
  ctest --preset asan "$@"
fi
