#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the program and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache clang
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libexpected-dev libasio-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libicu-dev libcurl4-openssl-dev libzip-dev libssl-dev libbrotli-dev
  xvfb xauth dbus dbus-x11 at-spi2-core ca-certificates openssl
  python3 minisign curl libglib2.0-bin
  bubblewrap xdg-dbus-proxy imagemagick xdotool x11-utils
)

# Node.js (for the IFC reader check) usually comes with the machine; Debian's otherwise.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
