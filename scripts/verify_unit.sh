#!/usr/bin/env bash
# Checks a systemd unit with systemd-analyze verify: any complaint fails it. Exits 77 (skipped)
# where systemd-analyze is not installed.
set -uo pipefail
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: skipped"
  exit 77
fi
out=$(systemd-analyze verify --man=no "$1" 2>&1)
rc=$?
[ -n "$out" ] && echo "$out"
[ "$rc" -eq 0 ] && [ -z "$out" ]
