#!/usr/bin/env bash
# The game started full screen on an X server with no window manager covers the whole screen.
# Usage: full_screen.sh GAME. Exits 77 (skipped) without xvfb-run or xdotool.
set -u
game=$1
if [ "${2:-}" != "--on-the-server" ]; then
  command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || exit 77
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$game" --on-the-server
fi
data=$(mktemp -d)
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software "$game" --data-dir "$data" >/dev/null 2>&1 &
pid=$!
geometry=""
for _ in $(seq 50); do
  sleep 0.2
  win=$(xdotool search --name '^Tambola$' 2>/dev/null | head -1)
  [ -n "$win" ] && geometry=$(xdotool getwindowgeometry "$win") && break
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -rf "$data"
echo "$geometry"
echo "$geometry" | grep -q "Position: 0,0" && echo "$geometry" | grep -q "Geometry: 1600x900"
