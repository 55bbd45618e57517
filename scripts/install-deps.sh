#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, runs and tests with, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libsdl2-mixer-dev libvorbis-dev
  libboost-dev libboost-program-options-dev nlohmann-json3-dev libsqlite3-dev libsodium-dev
  libglib2.0-dev liburiparser-dev libutf8proc-dev libhiredis-dev redis-server
  libgtest-dev libgmock-dev libbenchmark-dev
  espeak-ng sox libsox-fmt-base python3 fonts-dejavu-core fonts-noto-core
  xvfb xdotool nginx openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
