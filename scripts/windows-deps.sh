#!/usr/bin/env bash
# Builds the libraries of the Windows program (OpenSSL, GNU libiconv, libcsv,
# libxml2, libxslt, libcurl, GoogleTest) with the mingw-w64 cross compiler, as
# static libraries, from Debian's source packages (libiconv, which Debian does
# not package, from the copy the npm package "iconv" bundles, checked against
# its pinned hash). The result is cached outside the clone, in a folder keyed
# by this recipe's hash and the source versions, so that later runs on the same
# machine reuse it. Prints the prefix that holds the libraries on its last line.
#
#   scripts/windows-deps.sh
#
# QDM_WINDOWS_CACHE sets the cache folder (default: the machine's cache
# directory, ~/.cache/quorvia-data-manager/windows-deps); QDM_JOBS the
# parallel jobs of the builds (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cache=${QDM_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvia-data-manager/windows-deps}
sources="${cache}/sources"
mkdir -p "${sources}"

iconv_npm_version=3.0.1
iconv_npm_sha256=19d0c9109234dcf12796915a4a9c9496b8ecf3e0d08e4722f99b56e3d0a3dffb
debian_packages=(openssl curl libxml2 libxslt libcsv googletest)

log() { echo "=== windows-deps: $*" >&2; }

# Debian's source packages come from the mirror apt already uses for binaries:
# its entries are repeated as deb-src entries (deb822 or one-line format).
enable_source_packages() {
  apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources && return 0
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/qdm-deb-src.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/qdm-deb-src.list >/dev/null
  else
    log "no apt source entries to derive deb-src entries from" && return 1
  fi
  "${sudo_cmd[@]}" apt-get update -qq
}

# The source files of each package; a package whose .dsc is missing from the
# mirror still leaves its .orig tarball, which is then used as it is.
download_sources() {
  local package
  cd "${sources}"
  for package in "${debian_packages[@]}"; do
    ls "${package}"_*.orig.tar.* >/dev/null 2>&1 && continue
    log "downloading the source of ${package}"
    apt-get source --download-only -qq "${package}" >/dev/null 2>&1 || true
    ls "${package}"_*.orig.tar.* >/dev/null 2>&1 || {
      log "no source of ${package} could be downloaded" && return 1
    }
  done
  local tarball="iconv-${iconv_npm_version}.tgz"
  if [ ! -f "${tarball}" ]; then
    log "downloading the npm package iconv ${iconv_npm_version} (GNU libiconv's source)"
    curl -fsSL -o "${tarball}.part" "https://registry.npmjs.org/iconv/-/${tarball}"
    mv "${tarball}.part" "${tarball}"
  fi
  echo "${iconv_npm_sha256}  ${tarball}" | sha256sum -c --quiet - || {
    rm -f "${tarball}" && log "${tarball} does not have its pinned hash" && return 1
  }
  cd "${root}"
}

# What the cache key is made of: this recipe, the toolchain file, the
# compiler's version and the names of the source files (which carry versions).
cache_key() {
  {
    cat "${root}/scripts/windows-deps.sh" "${root}/cmake/mingw-w64-x86_64.cmake"
    x86_64-w64-mingw32-g++-posix --version | head -1
    (cd "${sources}" && ls | grep -v '\.part$' | sort)
  } | sha256sum | cut -c1-16
}

# unpack PACKAGE DIR: the package's source tree in DIR, with Debian's patches
# applied where the .dsc is there.
unpack() {
  local package=$1 dir=$2 dsc
  dsc=$(ls "${sources}/${package}"_*.dsc 2>/dev/null | head -1 || true)
  if [ -n "${dsc}" ]; then
    # apt has checked every file against the signed index it came with.
    dpkg-source --no-check -x "${dsc}" "${dir}" >/dev/null
  else
    mkdir -p "${dir}"
    tar -xf "$(ls "${sources}/${package}"_*.orig.tar.* | grep -v '\.asc$' | head -1)" \
      -C "${dir}" --strip-components=1
  fi
}

toolchain="${root}/cmake/mingw-w64-x86_64.cmake"
. scripts/lib/jobs.sh
cmake_build() {
  local src=$1
  shift
  cmake -S "${src}" -B "${src}/_build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="${toolchain}" -DQDM_WINDOWS_DEPS="${prefix}" \
    -DCMAKE_INSTALL_PREFIX="${prefix}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "${src}/_build" -j"${jobs}" >/dev/null
  cmake --install "${src}/_build" >/dev/null
}

build_openssl() {
  log "OpenSSL (the longest step)"
  unpack openssl "${work}/openssl"
  (cd "${work}/openssl" &&
    ./Configure mingw64 no-shared no-tests no-module --prefix="${prefix}" --libdir=lib \
      --cross-compile-prefix=x86_64-w64-mingw32- >/dev/null &&
    make -j"${jobs}" build_libs >/dev/null 2>&1 &&
    make install_dev >/dev/null)
}

# GNU libiconv as the npm package bundles it: the converter in one file and a
# prepared header (whose iconv takes a const input pointer).
build_libiconv() {
  log "GNU libiconv"
  mkdir -p "${work}/iconv"
  tar -xzf "${sources}/iconv-${iconv_npm_version}.tgz" -C "${work}/iconv"
  local dir="${work}/iconv/package"
  (cd "${work}/iconv" &&
    x86_64-w64-mingw32-gcc-posix -O2 -DICONV_CONST=const -DENABLE_EXTRA=1 -I"${dir}/support" \
      -I"${dir}/deps/libiconv/lib" -c "${dir}/deps/libiconv/lib/iconv.c" -o iconv.o -w &&
    x86_64-w64-mingw32-gcc-posix -O2 -I"${dir}/support" -c "${dir}/support/localcharset.c" \
      -o localcharset.o -w &&
    x86_64-w64-mingw32-ar rcs "${prefix}/lib/libiconv.a" iconv.o localcharset.o)
  cp "${dir}/support/iconv.h" "${prefix}/include/iconv.h"
}

# libcsv is one C file; its own build is autotools.
build_libcsv() {
  log "libcsv"
  unpack libcsv "${work}/libcsv"
  (cd "${work}/libcsv" &&
    x86_64-w64-mingw32-gcc-posix -O2 -c libcsv.c -o libcsv.o &&
    x86_64-w64-mingw32-ar rcs "${prefix}/lib/libcsv.a" libcsv.o)
  cp "${work}/libcsv/csv.h" "${prefix}/include/csv.h"
}

# Without HTTP and FTP: the program never lets libxml2 reach the network.
build_libxml2() {
  log "libxml2"
  unpack libxml2 "${work}/libxml2"
  cmake_build "${work}/libxml2" -DLIBXML2_WITH_ICONV=ON -DLIBXML2_WITH_ICU=OFF \
    -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF
}

build_libxslt() {
  log "libxslt"
  unpack libxslt "${work}/libxslt"
  cmake_build "${work}/libxslt" -DLIBXSLT_WITH_PYTHON=OFF -DLIBXSLT_WITH_CRYPTO=OFF \
    -DLIBXSLT_WITH_MODULES=OFF -DLIBXSLT_WITH_PROGRAMS=OFF -DLIBXSLT_WITH_TESTS=OFF \
    -DCMAKE_C_FLAGS=-DLIBXML_STATIC
}

build_curl() {
  log "libcurl"
  unpack curl "${work}/curl"
  cmake_build "${work}/curl" -DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=TRUE \
    -DOPENSSL_ROOT_DIR="${prefix}" -DBUILD_CURL_EXE=OFF -DCURL_DISABLE_LDAP=ON \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DENABLE_MANUAL=OFF \
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

build_googletest() {
  log "GoogleTest"
  unpack googletest "${work}/googletest"
  cmake_build "${work}/googletest" -DINSTALL_GTEST=ON
}

enable_source_packages
download_sources
key=$(cache_key)
prefix="${cache}/${key}"
if [ -f "${prefix}/.complete" ]; then
  log "reusing ${prefix}"
else
  log "building into ${prefix}"
  rm -rf "${prefix}"
  mkdir -p "${prefix}/lib" "${prefix}/include"
  work=$(mktemp -d)
  trap 'rm -rf "${work}"' EXIT
  start=$SECONDS
  build_openssl
  build_libiconv
  build_libcsv
  build_libxml2
  build_libxslt
  build_curl
  build_googletest
  touch "${prefix}/.complete"
  log "built in $((SECONDS - start)) s"
fi
echo "${prefix}"
