#!/usr/bin/env bash
# Sets up, builds and opens the game, with its room server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec ./build/src/tambola "$@"
