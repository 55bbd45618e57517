#!/usr/bin/env bash
# The WebSocket load straight to the room server, through nginx in front of it, and through
# nginx answering with TLS as deployed, in turn, and the medians of each side: chat p50 / p99,
# the server's CPU and nginx's, deliveries per CPU-second. Defaults are the goal's load: 18,000 connections, four loops, five times the model
# rate (a chat line every 600 ms).
#   bench/ws_nginx_compare.sh [BUILD_DIR]
#   environment: CONNECTIONS=18000 LOOPS=4 RUNS=3 SECONDS_EACH=20 NGINX_PORT=21080 FIRST_CORE=0
#                NGINX_WORKERS=2*LOOPS (one worker of this machine carried about 4,500 pages)
#                SIDES="direct nginx tls"
# A run whose load fell behind prints NOT VALID and is left out of the medians (all are taken,
# and the row says so, when no run of a side was valid).
set -euo pipefail
build=${1:-build}
bench="$build/bench/room_load_bench"
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
connections=${CONNECTIONS:-18000} loops=${LOOPS:-4} runs=${RUNS:-3}
seconds=${SECONDS_EACH:-20} port=${NGINX_PORT:-21080} first=${FIRST_CORE:-0}
workers=${NGINX_WORKERS:-$((2 * loops))}
sides=${SIDES:-direct nginx tls}
out=$(mktemp -d /tmp/ws-nginx-compare.XXXXXX)
trap 'rm -rf "$out"' EXIT

common=(--connections "$connections" --loops "$loops" --chat-ms 600 --seconds "$seconds"
        --websocket 1 --first-core "$first")
for run in $(seq "$runs"); do
  for side in $sides; do
    extra=()
    [ "$side" != direct ] && extra=(--nginx "$port" --nginx-workers "$workers")
    [ "$side" = tls ] && extra+=(--nginx-tls 1)
    echo "run $run, $side: load average $(cut -d' ' -f1 /proc/loadavg)" >&2
    "$bench" "${common[@]}" "${extra[@]}" >"$out/$side.$run" 2>/dev/null || true
    grep -E "connections held during|chat line to each|^CPU:|^nginx|TLS client|NOT VALID" "$out/$side.$run" |
      sed 's/^/  /' >&2
  done
done

# One row per run: p50 p99 server_cpu% nginx_cpu% deliveries/server-CPU-s deliveries/both-CPU-s
# valid(1/0)
row() {
  awk '
    /NOT VALID/ { bad = 1 }
    /^chat line to each copy/ { p50 = $7; p99 = $10 }
    /^deliveries per server CPU-second/ { d = $5 }
    /^CPU: server/ { sub("%", "", $3); cpu = $3 }
    /^nginx/ { for (i = 2; i <= NF; ++i) if ($i ~ /%$/) { sub("%", "", $i); ng = $i; break } }
    /^server and nginx:/ { both = $4 }
    END { if (p99 != "") print p50, p99, cpu, (ng == "" ? 0 : ng), d, (both == "" ? d : both), !bad }
  ' "$1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }

printf '\n%s connections, %s loops, %s nginx workers, chat every 600 ms, %s runs each; medians of\n' \
  "$connections" "$loops" "$workers" "$runs"
printf 'the valid runs\n' 
printf '%-8s %6s %10s %10s %12s %11s %16s %16s\n' side valid "p50 ms" "p99 ms" "server CPU%" \
  "nginx CPU%" "deliv/server-s" "deliv/all-CPU-s"
for side in $sides; do
  rows=$(for f in "$out/$side".*; do row "$f"; done)
  n=$(printf '%s\n' "$rows" | awk '$7 == 1' | grep -c . || true)
  note=""
  if [ "$n" -gt 0 ]; then rows=$(printf '%s\n' "$rows" | awk '$7 == 1'); else note=" (none valid: all runs)"; fi
  col() { printf '%s\n' "$rows" | grep . | awk -v c="$1" '{ print $c }' | median; }
  printf '%-8s %6s %10s %10s %12s %11s %16s %16s%s\n' "$side" "$n/$runs" "$(col 1)" "$(col 2)" \
    "$(col 3)" "$(col 4)" "$(col 5)" "$(col 6)" "$note"
done
