#!/usr/bin/env bash
# The Windows build, made with the mingw-w64 cross compiler and tested under
# Wine: builds the libraries (or reuses them, scripts/windows-deps.sh), the
# programs, their unit tests and the ZIP package in build-windows/, then runs
# the unit tests, the end-to-end tests (the Linux test program starting the
# Windows program through wine, against the same loopback servers) and the
# ZIP's own test, and prints the counts of each run.
#
#   scripts/test-windows.sh
#
# QDM_JOBS sets the parallel build and test jobs (default: one per processor).
# The end-to-end tests need the Linux build in build/ (scripts/test.sh makes
# it first); when it is missing, the test programs are built there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh

prefix=$(./scripts/windows-deps.sh | tail -1)
. scripts/lib/jobs.sh

# Wine keeps its settings in a prefix of this build's own, and stays quiet
# about what it does not implement.
export WINEPREFIX="${root}/build-windows/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build-windows
if [ ! -f "${WINEPREFIX}/system.reg" ]; then
  echo "=== Windows: making the Wine prefix"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# One Wine server for all runs, so that each run does not start its own.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

echo "=== Windows: building build-windows"
cmake -S . -B build-windows -C cmake/windows-static-libraries.cmake \
  -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/mingw-w64-x86_64.cmake" -DQDM_WINDOWS_DEPS="${prefix}" \
  -DCMAKE_BUILD_TYPE=Release -DQDM_WERROR=ON >/dev/null
cmake --build build-windows -j"${jobs}"
(cd build-windows && cpack -G ZIP >/dev/null)

# run_ctest TITLE ARGS...: runs ctest, keeps its log and notes its counts.
summary=()
run_ctest() {
  local title=$1
  shift
  local log="build-windows/${title// /-}.log"
  local status=0
  ctest "$@" --output-on-failure -j"${jobs}" --timeout 600 >"${log}" 2>&1 || status=$?
  grep -E '^[0-9]+% tests passed|\*\*\*Failed|\*\*\*Timeout|Not Run|Exception' "${log}" || true
  [ "${status}" -eq 0 ] || sed -n '/The following tests FAILED/,$p' "${log}"
  summary+=("${title}: $(grep -E '^[0-9]+% tests passed' "${log}" | tail -1),\
 $(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "${log}") skipped")
  return "${status}"
}

status=0
echo "=== Windows: unit tests under Wine"
run_ctest "unit tests" --test-dir build-windows -L unit || status=1

echo "=== Windows: end-to-end tests against the Windows program"
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDM_WERROR=ON >/dev/null
fi
cmake --build build -j"${jobs}" --target qdm_e2e_tests >/dev/null
package=$(ls build-windows/quorvia-data-manager-*-win64.zip)
QDM_E2E_LAUNCHER=wine \
  QDM_E2E_PROGRAM="${root}/build-windows/quorvia-data-manager.exe" \
  QDM_E2E_PAYLOAD_PROGRAM="${root}/build-windows/quorvia-payload.exe" \
  run_ctest "end-to-end tests" --test-dir build -L e2e -E '^WindowsPackage\.' || status=1

echo "=== Windows: the ZIP package, unpacked and run on its own"
QDM_E2E_WINDOWS_PACKAGE="${root}/${package}" \
  run_ctest "package test" --test-dir build -R '^WindowsPackage\.' || status=1

echo "=== Windows: counts"
printf '%s\n' "${summary[@]}"
exit "${status}"
