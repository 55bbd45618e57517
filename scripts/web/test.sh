#!/usr/bin/env bash
# The browser tests: the page in Debian's chromium as a phone (tests/web). Builds the page first
# unless TAMBOLA_WEB_DIR names a built one.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${TAMBOLA_WEB_DIR:-}" ]; then
  bash scripts/build-web.sh build/web
  export TAMBOLA_WEB_DIR=$PWD/build/web
fi
bash scripts/web/deps.sh
(cd tests/web && { [ -d node_modules/puppeteer-core ] || npm ci --no-audit --no-fund --loglevel=error; })
cd tests/web
exec node --test --test-concurrency=1
