#!/usr/bin/env bash
# Sets up, builds and opens the game, with its room server on loopback. The web page is built
# beside it (build/web); scripts/web/serve.sh serves it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/build-web.sh build/web
exec ./build/src/tambola "$@"
