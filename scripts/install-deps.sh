#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and exits.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config
  libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libssl-dev libcrypt-dev libutfcpp-dev libjemalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  curl
  libwebkit2gtk-4.1-dev libgtk-3-dev
  xvfb xauth openbox xdotool x11-utils xclip imagemagick
  chromium wrk
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes. Clang
  # 14, Debian's default, cannot compile libstdc++ 12's std::expected.
  clang-16 libclang-rt-16-dev
)
# The interface build (scripts/frontend.sh) needs Node.js and npm; machines
# that already have them (possibly not from Debian) are left alone.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
