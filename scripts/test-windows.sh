#!/usr/bin/env bash
# The Windows build, made with the mingw-w64 cross compiler and tested under
# Wine: builds the libraries (or reuses them, scripts/windows-deps.sh), the
# programs, their unit tests, the ZIP package and the Windows Installer
# package in build-windows/, then runs the unit tests, the end-to-end tests
# (the Linux test program starting the Windows program through wine, against
# the same loopback servers) and the packages' own tests (the ZIP unpacked,
# the installer installed, upgraded and removed), and prints the counts of
# each run.
#
#   scripts/test-windows.sh
#
# QDM_JOBS sets the parallel build and test jobs (default: one per processor).
# The end-to-end tests need the Linux build in build/ (scripts/test.sh makes
# it first); when it is missing, the test programs are built there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Debian's Wine has no preloader: a Wine process maps Windows's shared user
# data at its fixed address only after the C library has placed its own
# mappings, and with the addresses randomized about one process in two
# thousand finds that address taken and ends at once, with status 1 and no
# output ("failed to map the shared user data"). Without randomization every
# process gets the same layout. The setting passes to every process started
# from here.
if (( (16#$(cat /proc/self/personality) & 0x0040000) == 0 )); then
  exec setarch "$(uname -m)" --addr-no-randomize "$0" "$@"
fi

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
# One Wine server for all runs, so that each run does not start its own (one
# that is running already, left by an earlier run, serves as well).
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
# The first Wine program of a session starts Wine's services, which stay and
# keep the standard streams they were given: started by a test, they would
# hold its output pipe open, and ctest would wait for it until the timeout.
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "=== Windows: building build-windows"
cmake -S . -B build-windows -C cmake/windows-static-libraries.cmake \
  -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/mingw-w64-x86_64.cmake" -DQDM_WINDOWS_DEPS="${prefix}" \
  -DCMAKE_BUILD_TYPE=Release -DQDM_WERROR=ON >/dev/null
cmake --build build-windows -j"${jobs}"
(cd build-windows && cpack -G "ZIP;External" >/dev/null)
# The same build as a newer version, for the test of an upgrade in place.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-windows/CPackConfig.cmake)
newer_version="${version%.*}.$((${version##*.} + 1))"
rm -rf build-windows/newer-package
(cd build-windows && cpack -G External -R "${newer_version}" \
  -D CPACK_PACKAGE_FILE_NAME="quorvia-data-manager-${newer_version}-win64" \
  -B "${root}/build-windows/newer-package" >/dev/null)

# run_ctest TITLE ARGS...: runs ctest, keeps its log and notes its counts.
summary=()
run_ctest() {
  local title=$1
  shift
  local log="build-windows/${title// /-}.log"
  local status=0
  ctest --output-on-failure -j"${jobs}" --timeout 600 "$@" >"${log}" 2>&1 || status=$?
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
  run_ctest "end-to-end tests" --test-dir build -L e2e -E '^(Windows(Package|Installer)|Cases/WindowsSigning)\.' || status=1

# The installer's tests and the README's share the Wine prefix's Program
# Files: one test at a time.
echo "=== Windows: the ZIP and the installer, unpacked or installed and run on their own, and signed"
QDM_E2E_LAUNCHER=wine \
  QDM_E2E_PROGRAM="${root}/build-windows/quorvia-data-manager.exe" \
  QDM_E2E_PAYLOAD_PROGRAM="${root}/build-windows/quorvia-payload.exe" \
  QDM_E2E_WINDOWS_PACKAGE="${root}/${package}" \
  QDM_E2E_WINDOWS_MSI="${root}/${package%.zip}.msi" \
  QDM_E2E_WINDOWS_MSI_NEWER="${root}/build-windows/newer-package/quorvia-data-manager-${newer_version}-win64.msi" \
  run_ctest "package tests" --test-dir build -R '^(Windows(Package|Installer)|Cases/WindowsSigning)\.' -j1 || status=1

# The programs convert names themselves: the non-ASCII names must work as
# well without the manifest, as on the systems that ignore it.
echo "=== Windows: non-ASCII names against a build without the manifest"
cmake -S . -B build-windows-nomanifest -C cmake/windows-static-libraries.cmake \
  -DCMAKE_TOOLCHAIN_FILE="${root}/cmake/mingw-w64-x86_64.cmake" -DQDM_WINDOWS_DEPS="${prefix}" \
  -DCMAKE_BUILD_TYPE=Release -DQDM_WERROR=ON -DQDM_WINDOWS_MANIFEST=OFF >/dev/null
cmake --build build-windows-nomanifest -j"${jobs}" --target quorvia-data-manager quorvia-payload
run_ctest "resources without the manifest" --test-dir build-windows-nomanifest \
  -R '^WindowsResources\.' || status=1
QDM_E2E_LAUNCHER=wine \
  QDM_E2E_PROGRAM="${root}/build-windows-nomanifest/quorvia-data-manager.exe" \
  QDM_E2E_PAYLOAD_PROGRAM="${root}/build-windows-nomanifest/quorvia-payload.exe" \
  run_ctest "names without the manifest" --test-dir build -L e2e -R '^(Cases/)?UnicodeName' ||
  status=1

echo "=== Windows: counts"
printf '%s\n' "${summary[@]}"
exit "${status}"
