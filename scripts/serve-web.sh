#!/usr/bin/env bash
# Serves the web page with real rooms and the real leaderboard on one origin, as deployed:
# nginx with packaging/nginx/ in front (TLS with a self-signed certificate made here), the room
# server's WebSocket and the leaderboard behind it, every file in a temporary folder.
#   scripts/serve-web.sh PAGE_DIR [HTTPS_PORT]    (PAGE_DIR: the page laid out by scripts/web/page.sh)
# Prints the address to open on a phone on the same network; Ctrl-C stops all three, as does one
# of them stopping. The room server's process id is in DIR/room-server.pid (the tests stop it).
set -euo pipefail
page=$(realpath "${1:?usage: scripts/serve-web.sh PAGE_DIR [HTTPS_PORT]}")
cd "$(dirname "$0")/.."
port=${2:-8443}
rooms_port=$((port + 1)) board_port=$((port + 2)) redirect_port=$((port + 3))
bin=build/server
for b in "$bin/tambola-room-server" "$bin/tambola-leaderboard"; do
  [ -x "$b" ] || { echo "build first: $b is missing" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/tambola-web.XXXXXX)
chmod 755 "$dir"  # nginx's workers read the certificate's folder and the config
mkdir -p "$dir/logs" "$dir/state"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=tambola.local \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
cp packaging/nginx/tambola-headers.conf "$dir/"
sed -e "s|listen 80;|listen $redirect_port;|; s|listen \[::\]:80;||" \
  -e "s|listen 443 ssl http2;|listen $port ssl http2;|; s|listen \[::\]:443 ssl http2;||" \
  -e "s|/etc/tambola/tls|$dir|; s|/srv/tambola/web|$page|" \
  -e "s|127.0.0.1:7181|127.0.0.1:$rooms_port|; s|127.0.0.1:7186|127.0.0.1:$board_port|" \
  packaging/nginx/tambola.conf >"$dir/tambola.conf"
cat >"$dir/nginx.conf" <<EOF
daemon off;
pid $dir/nginx.pid;
error_log $dir/logs/nginx-error.log;
events {}
http {
  include /etc/nginx/mime.types;
  access_log $dir/logs/nginx-access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  include tambola.conf;
}
EOF

pids=()
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT INT TERM
# Every page comes through nginx from one address: both servers count it by the one nginx names.
"$bin/tambola-room-server" --port 0 --ops-port 0 --ws-port "$rooms_port" \
  --trusted-proxies 127.0.0.1 2>"$dir/logs/room-server.log" &
pids+=($!)
echo $! >"$dir/room-server.pid"
"$bin/tambola-leaderboard" --port "$board_port" --ops-port 0 --state-dir "$dir/state" \
  --trusted-proxies 127.0.0.1 2>"$dir/logs/leaderboard.log" &
pids+=($!)
nginx -p "$dir" -c "$dir/nginx.conf" &
pids+=($!)

address=$(hostname -I 2>/dev/null | awk '{print $1}')
echo "open https://${address:-127.0.0.1}:$port/ (self-signed: accept the warning); logs in $dir/logs"
wait -n "${pids[@]}" || true
echo "a server stopped; see $dir/logs" >&2
