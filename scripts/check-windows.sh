#!/usr/bin/env bash
# Compiles every source file of src/, and the unit tests the Windows build
# runs, for Windows with the mingw-w64 cross compiler (which defines _WIN32),
# as a syntax and type check of the Windows branches: the same language level
# and warnings as the real build, each an error. Nothing is linked, since Debian has no Windows builds of the
# libraries; their Linux headers stand in (see make_include_tree).
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix  # the thread model with std::thread, as MSVC has
command -v "${compiler}" >/dev/null || {
  echo "${compiler} missing: run ./scripts/install-deps.sh" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "${work}"' EXIT
include="${work}/include"

# The libraries' own header folders, one by one, from Debian's packages. The
# folders that hold them (/usr/include, /usr/include/x86_64-linux-gnu) are not
# put on the path: they also hold the C library's headers for Linux, which
# would shadow mingw-w64's own. curl's and libxml2's headers choose their
# Windows declarations themselves; libxml2's build options are Debian's less
# ICU, which the Windows packages leave out (and of which mingw-w64 has no
# headers); OpenSSL's configuration header is the one
# built for Linux, which only changes options the sources do not use. libiconv,
# which Windows builds use, has no Debian package (the C library has iconv
# built in): a shim declares the part of its interface the sources and
# libxml2's headers use.
# link_headers FOLDER SOURCE...: FOLDER of the include tree holds the headers
# of each SOURCE folder that exists (Debian splits some libraries' headers
# between /usr/include and its architecture's folder).
link_headers() {
  local folder="${include}/$1" source
  shift
  mkdir -p "${folder}"
  for source in "$@"; do
    [ -d "${source}" ] && ln -s "${source}"/* "${folder}/"
  done
  return 0
}
make_include_tree() {
  local arch=/usr/include/x86_64-linux-gnu
  link_headers curl "${arch}/curl"
  link_headers libxml /usr/include/libxml2/libxml
  rm "${include}/libxml/xmlversion.h"
  sed 's/^#define LIBXML_ICU_ENABLED$/#undef LIBXML_ICU_ENABLED/' \
    /usr/include/libxml2/libxml/xmlversion.h >"${include}/libxml/xmlversion.h"
  link_headers libxslt /usr/include/libxslt "${arch}/libxslt"
  link_headers libexslt /usr/include/libexslt "${arch}/libexslt"
  link_headers openssl /usr/include/openssl "${arch}/openssl"
  link_headers gtest /usr/include/gtest
  ln -s /usr/include/csv.h "${include}/csv.h"
  mkdir -p "${include}/base"
  cat >"${include}/iconv.h" <<'EOF'
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void* iconv_t;
iconv_t iconv_open(const char* tocode, const char* fromcode);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);
void iconvlist(int (*do_one)(unsigned int namescount, const char* const* names, void* data),
               void* data);
#ifdef __cplusplus
}
#endif
EOF
  local version
  version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  sed "s/@PROJECT_VERSION@/${version}/" src/base/version_number.h.in >"${include}/base/version_number.h"
}
make_include_tree

# The Windows build lists character sets through libiconv, not the C library.
mapfile -t sources < <(find src -name '*.cpp' ! -name charset_list_glibc.cpp | sort)
# And the unit tests the Windows build runs (tests/windows_tests.cmake).
mapfile -t posix_only < <(grep -v '^#' tests/posix_only_unit_tests.txt)
mapfile -t tests < <(cd tests && ls support/*.cpp {cli,base,convert,service,commands,tools}/*.cpp |
  grep -vxF -f <(printf '%s\n' "${posix_only[@]}") | sed 's|^|tests/|')
sources+=("${tests[@]}")
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Isrc -Itests -I"${include}"
  -DQDM_TEST_DATA_DIR='"tests/data"'
  -DQDM_PAYLOAD_PASSPHRASE_DEFAULT='"qdm-dev1"' -DQDM_PAYLOAD_SALT_DEFAULT='"qdm-salt"'
  -DQDM_SERVICE_DOMAIN='"quorvia.com"')

echo "=== Windows check: ${#sources[@]} files of src/ and tests/ with ${compiler}"
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$(nproc)" "${compiler}" "${flags[@]}"
echo "=== Windows check passed"
