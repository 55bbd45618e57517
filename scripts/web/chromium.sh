#!/usr/bin/env bash
# Debian's chromium headless, with the flags every use here wants and a fresh profile.
# Usage: scripts/web/chromium.sh ARGS... (prints nothing of its own)
set -euo pipefail
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
chromium "${flags[@]}" "$@"
