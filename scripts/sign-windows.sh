#!/usr/bin/env bash
# Signs the Windows programs and the Windows Installer package with a
# code-signing certificate (Authenticode, with osslsigncode), in place.
#
#   scripts/sign-windows.sh FILE...    # .exe and .msi files
#   scripts/sign-windows.sh            # the release of build-windows/: both
#                                      # programs, then the ZIP and the
#                                      # installer made again of them, then
#                                      # the installer
#
# The certificate with its private key is a PKCS#12 file (.pfx, .p12) named by
# QDM_SIGN_PKCS12. Its password comes from the environment variable
# QDM_SIGN_PASSWORD or from the first line of the file named by
# QDM_SIGN_PASSWORD_FILE, and reaches osslsigncode through a pipe: never on a
# command line, which every user of the machine can read in the process list.
# QDM_SIGN_TIMESTAMP_URL names an RFC 3161 time-stamping server (the
# certificate authority names one), so that the signature stays valid after
# the certificate expires; without it the signature carries no time stamp.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "sign-windows.sh: $*" >&2
  exit 1
}

[ -n "${QDM_SIGN_PKCS12:-}" ] || fail "QDM_SIGN_PKCS12 names no certificate file (PKCS#12)"
[ -r "${QDM_SIGN_PKCS12}" ] || fail "cannot read the certificate file ${QDM_SIGN_PKCS12}"
if [ -n "${QDM_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "${QDM_SIGN_PASSWORD_FILE}" ] || fail "cannot read the password file ${QDM_SIGN_PASSWORD_FILE}"
elif [ -z "${QDM_SIGN_PASSWORD+set}" ]; then
  fail "neither QDM_SIGN_PASSWORD nor QDM_SIGN_PASSWORD_FILE gives the certificate's password"
fi
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/install-deps.sh)"

# The certificate's password on standard output (printf is a shell builtin:
# no process of its own shows it).
password() {
  if [ -n "${QDM_SIGN_PASSWORD_FILE:-}" ]; then
    head -n 1 "${QDM_SIGN_PASSWORD_FILE}"
  else
    printf '%s\n' "${QDM_SIGN_PASSWORD}"
  fi
}

# sign FILE: signs FILE through a signed copy beside it, which replaces it
# only once complete.
sign() {
  local file=$1
  local signed="${file}.signed"
  local timestamp=()
  [ -z "${QDM_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "${QDM_SIGN_TIMESTAMP_URL}")
  rm -f "${signed}"
  if ! osslsigncode sign -pkcs12 "${QDM_SIGN_PKCS12}" -readpass <(password) -h sha256 \
    -n "quorvia-data-manager" "${timestamp[@]}" -in "${file}" -out "${signed}" >/dev/null; then
    rm -f "${signed}"
    fail "could not sign ${file}"
  fi
  mv -f "${signed}" "${file}"
  echo "signed ${file}"
}

if [ $# -gt 0 ]; then
  for file in "$@"; do
    [ -f "${file}" ] || fail "no such file: ${file}"
    sign "${file}"
  done
  exit 0
fi

build=build-windows
[ -f "${build}/CPackConfig.cmake" ] || fail "no Windows build in ${build}/ (scripts/test-windows.sh makes it)"
sign "${build}/quorvia-data-manager.exe"
sign "${build}/quorvia-payload.exe"
(cd "${build}" && cpack -G "ZIP;External" >/dev/null)
package=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "${build}/CPackConfig.cmake")
sign "${build}/${package}.msi"
echo "${build}/${package}.zip holds the signed programs"
