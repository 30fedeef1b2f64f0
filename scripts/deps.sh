#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need; skips what is there.
# `scripts/deps.sh bench` also installs the rival tools that the comparison scripts in bench/ run.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-16 libclang-rt-16-dev llvm-16 mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsqlite3-dev sqlite3 libarchive-dev libarchive-tools
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libopenjp2-7-dev
  libjbig-dev libmng-dev libwmf-dev fonts-urw-base35 libfreetype-dev fonts-noto-cjk
  libsigc++-2.0-dev libgmp-dev libssl-dev libasio-dev xdg-user-dirs
  libcurl4-openssl-dev libbrotli-dev libxml2-dev libcpp-httplib-dev nginx-light openssl p7zip-full
  qt6-base-dev libgl-dev xvfb xauth x11-utils libx11-dev xdotool openbox dbus at-spi2-core
)
if [[ "${1:-}" == "bench" ]]; then
  packages+=(libvips-tools graphicsmagick jdupes rmlint hyperfine findutils wget2)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
