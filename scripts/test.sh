#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds and runs them all again under the address and
# undefined-behaviour sanitizers (TAMBOLA_NO_SANITIZERS=1 leaves that second run out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
ctest --preset default "$@"
if [ "${TAMBOLA_NO_SANITIZERS:-0}" != 1 ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$(nproc)"
  ctest --preset asan "$@"
fi
