#!/usr/bin/env bash
# Builds the web page and serves it on loopback for a browser: http://127.0.0.1:PORT/ (8080).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build-web.sh build/web
bash scripts/web/deps.sh
(cd tests/web && { [ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund --loglevel=error; })
exec node tests/web/serve.js build/web "${1:-8080}"
