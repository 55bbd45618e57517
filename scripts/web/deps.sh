#!/usr/bin/env bash
# Installs what the web build and its browser tests need from Debian, and makes Debian's source
# packages reachable (a deb-src entry for the same suites as the binary ones), once.
set -euo pipefail

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

src_list=/etc/apt/sources.list.d/tambola-deb-src.sources
updated=0
if [ ! -f "$src_list" ] && ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  # Same URIs, suites and components as the binary entries, as source entries.
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /deb\.debian\.org|debian/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${tmp}.list" || true
    [ -s "${tmp}.list" ] && "${sudo_cmd[@]}" install -m 644 "${tmp}.list" /etc/apt/sources.list.d/tambola-deb-src.list
    rm -f "${tmp}.list"
  fi
  [ -s "$tmp" ] && "${sudo_cmd[@]}" install -m 644 "$tmp" "$src_list"
  rm -f "$tmp"
  "${sudo_cmd[@]}" apt-get update -qq
  updated=1
fi

packages=(emscripten dpkg-dev chromium node-acorn python3 brotli gzip tcl autoconf automake libtool)
missing=()
# A node and npm that did not come from Debian (a machine may have its own) are kept.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  [ "$updated" = 1 ] || "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
