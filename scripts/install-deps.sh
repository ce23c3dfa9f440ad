#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests (with their real
# peers: an HTTP/2 server, a forward proxy, fault injection), the fuzzers, the
# Windows build with Wine, and the demo need. With --build only those that configuring and building the
# programs need (the demo's quick start).
#
#   scripts/install-deps.sh [--build]
set -euo pipefail

packages=(
  cmake g++ make pkg-config git
  libcurl4-openssl-dev libssl-dev libxml2-dev libxslt1-dev libcsv-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev openssl ca-certificates
)
[ "${1:-}" = --build ] || packages+=(
  nghttp2-server tinyproxy fiu-utils
  xsltproc
  clang-14 libclang-rt-14-dev
  # the manual pages' check renders them with groff
  groff-base
  # the package test checks the Debian package with it
  lintian
  # the Windows build and its runs (scripts/test-windows.sh, windows-deps.sh)
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 curl perl
  dpkg-dev file
  # the Windows programs' resources are read back with wrestool and xmllint
  icoutils libxml2-utils
  # the Windows Installer package (wixl, wixl-heat; msiinfo reads it in the
  # tests) and the signing of the Windows programs and packages
  wixl msitools osslsigncode
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
